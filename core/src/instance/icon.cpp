#include "instance/icon.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/page_path.hpp"
#include "image/codec.hpp"
#include "platform/fs.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

// Also the order in which old icons are removed.
constexpr std::array<std::string_view, 5> kExtensions{"png", "jpg", "jpeg", "webp", "gif"};

std::string icon_name(std::string_view ext) { return fmt::format("icon.{}", ext); }

void remove_icons(const fs::path& folder, std::string_view keep = {}) {
  for (std::string_view ext : kExtensions)
    if (ext != keep) platform::remove_file(folder / icon_name(ext));
}

// After the last dot; "x", ".png", ".." and "x." have none.
std::optional<std::string> icon_extension(const fs::path& source) {
  const std::string ext = text::path_text(source.filename().extension());
  if (ext.size() <= 1) return std::nullopt;
  std::string lower = text::to_lower(std::string_view(ext).substr(1));
  if (std::find(kExtensions.begin(), kExtensions.end(), lower) == kExtensions.end()) return std::nullopt;
  return lower;
}

}  // namespace

std::optional<std::string> copy_instance_icon(const fs::path& folder, const std::optional<fs::path>& source) {
  if (!source) {
    remove_icons(folder);
    return std::nullopt;
  }
  const auto ext = icon_extension(*source);
  if (!ext) throw Error("Use a PNG, JPG, WebP or GIF image.");
  // A path holding NUL would name another file once it reaches the system.
  if (files::has_control_char(source->native())) throw Error("invalid path").add_context("cannot read the image");
  // Opened once, following a link the user may have picked, and without
  // blocking: a FIFO or device would hang the copy. What is checked is what
  // gets copied.
  platform::File image = context("cannot read the image", [&] {
    return platform::File::open_for_reading(*source, platform::File::Links::follow);
  });
  const std::uint64_t size = context("cannot read the image", [&] { return image.size(); });
  if (size > kMaxIconBytes) throw Error("The image is larger than 8 MB.");

  // Read whole before anything is written: a link named icon.png that leads
  // to a record or a key must not become the icon.
  std::string bytes;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    const std::size_t n = context("cannot read the image", [&] { return image.read_some(buf.data(), buf.size()); });
    if (n == 0) break;
    // The file grew after it was measured.
    if (bytes.size() + n > kMaxIconBytes) throw Error("The image is larger than 8 MB.");
    bytes.append(buf.data(), n);
  }
  const image::Format claimed = *image::format_of_extension(*ext);
  if (image::identify(bytes) != claimed)
    throw Error(fmt::format("That file is not a {} image.", image::format_name(claimed)));

  const std::string name = icon_name(*ext);
  context("copy the image", [&] {
    files::AtomicFile icon = files::AtomicFile::create(folder / name);
    icon.write(bytes);
    icon.commit();
  });
  // Only once the new icon is in place, so a failed copy keeps the old one.
  remove_icons(folder, *ext);
  return name;
}

}  // namespace tw::instance
