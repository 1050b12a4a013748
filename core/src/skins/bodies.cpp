#include "skins/bodies.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "image/codec.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::skins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// The format the extension of the last path component claims: after its
// last dot, unless that dot opens the name; none for text that is not UTF-8.
std::optional<image::Format> picture_type(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return image::format_of_extension(ext);
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

std::string read_picture_file(const fs::path& path) {
  // A NUL would cut the path short at the system call and name another file.
  if (has_nul(path)) throw Error("invalid path");
  // Opened once and measured through the open file, so what is measured is
  // what is read; a FIFO or device is refused without blocking.
  platform::File file = platform::File::open_for_reading(path, platform::File::Links::follow);
  if (file.size() > kMaxPictureBytes) throw Error("That image is larger than 8 MB.");
  std::string bytes;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    const std::size_t n = file.read_some(buf.data(), buf.size());
    if (n == 0) break;
    // The file grew after it was measured.
    if (bytes.size() + n > kMaxPictureBytes) throw Error("That image is larger than 8 MB.");
    bytes.append(buf.data(), n);
  }
  return bytes;
}

std::string read_skin_image(const fs::path& data_dir, std::string_view kind, std::string_view id) {
  const fs::path image = kind == "cape" ? cape_file_path(data_dir, id) : skin_file_path(data_dir, id);
  return std::string(kPngDataUrl) + base64::encode(platform::read_regular_file(image));
}

std::string read_image_data_url(const fs::path& path) {
  const std::optional<image::Format> type = picture_type(path);
  if (!type) throw Error("Use a PNG, GIF, JPG or WebP image.");
  const std::string bytes = read_picture_file(path);
  // What the name claims is checked on the bytes: a link named like a
  // picture that leads to a record or a key is no picture.
  if (image::identify(bytes) != *type)
    throw Error(fmt::format("That file is not a {} image.", image::format_name(*type)));
  return "data:" + std::string(image::mime_type(*type)) + ";base64," + base64::encode(bytes);
}

LibrarySkin add_skin_file(const fs::path& data_dir, const fs::path& path, std::string_view name,
                          std::string_view variant) {
  return add_library_skin(data_dir, read_picture_file(path), name, variant);
}

LibraryCape save_cape_data_url(const fs::path& data_dir, std::string_view data_url, std::string_view name,
                               std::optional<std::uint32_t> frame_ms) {
  if (!data_url.starts_with(kPngDataUrl)) throw Error("expected a PNG");
  const std::string png = base64::decode(data_url.substr(kPngDataUrl.size()));
  return add_library_cape(data_dir, png, name, frame_ms);
}

// The shape of `library.json`, written compactly.
std::string skin_library_json(const SkinLibrary& library) { return record::write_json(library); }

}  // namespace tw::skins
