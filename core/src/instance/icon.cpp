#include "instance/icon.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"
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

bool has_control_char(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Unique per call, so two changes at once never share a temporary.
fs::path temporary_in(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  return folder / fmt::format(".icon.{}-{}.part", platform::process_id(), ++counter);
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
  if (has_control_char(source->native())) throw Error("invalid path").add_context("cannot read the image");
  const platform::FileStat stat =
      context("cannot read the image", [&] { return platform::stat_following_links(*source); });
  // A FIFO or device would hang the copy.
  if (!stat.regular) throw Error("not a regular file").add_context("cannot read the image");
  if (stat.size > kMaxIconBytes) throw Error("The image is larger than 8 MB.");

  const fs::path temporary = temporary_in(folder);
  const std::string name = icon_name(*ext);
  try {
    context("copy the image", [&] {
      platform::copy_regular_file(*source, temporary);
      remove_icons(folder, *ext);
      platform::rename_replace(temporary, folder / name);
    });
  } catch (...) {
    platform::remove_file(temporary);
    throw;
  }
  return name;
}

}  // namespace tw::instance
