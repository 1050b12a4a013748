#pragma once
// An instance's own icon: one image file "icon.{ext}" in the instance folder,
// named in the record's `icon`. The image is copied as it is, never decoded
// whole; its extension, its size and that its bytes hold a picture of the
// format the extension names are checked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::instance {

inline constexpr std::uint64_t kMaxIconBytes = 8 * 1024 * 1024;

// With a source: checks it (extension png, jpg, jpeg, webp or gif in any
// case; a regular file of at most kMaxIconBytes, measured before reading;
// bytes whose signature and header are those of that format, else "That file
// is not a {PNG|JPEG|GIF|WebP} image."), copies it into `folder` as
// "icon.{lower-case ext}" and removes every other icon file; returns that
// name. Without one: removes the icon files and returns none. The copy lands
// under a temporary name first, so a failed copy leaves the old icon.
std::optional<std::string> copy_instance_icon(const std::filesystem::path& folder,
                                              const std::optional<std::filesystem::path>& source);

}  // namespace tw::instance
