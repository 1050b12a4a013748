#pragma once
// The file work of the page's skin commands, run on the blocking pool: a
// library image or a picked picture as a data URL, a picked skin file into
// the library, a cape the page prepared (a PNG data URL) into the library,
// and the library as the page reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "skins/library.hpp"

namespace tw::skins {

// Pictures larger than this are not loaded for the page.
inline constexpr std::uint64_t kMaxPictureBytes = 8 * 1024 * 1024;

// The library cape image when `kind` is exactly "cape", else the skin image,
// as "data:image/png;base64,..." (the content is not inspected).
std::string read_skin_image(const std::filesystem::path& data_dir, std::string_view kind, std::string_view id);

// A PNG, GIF, JPEG or WebP file of at most 8 MiB (measured before reading)
// as a data URL whose type follows the file name's extension, once its bytes
// are seen to be a picture of that format ("That file is not a {PNG|JPEG|
// GIF|WebP} image.").
std::string read_image_data_url(const std::filesystem::path& path);

// The whole regular file at `path` (a link followed) when it is at most
// kMaxPictureBytes, measured before anything is read; else "That image is
// larger than 8 MB.".
std::string read_picture_file(const std::filesystem::path& path);

// Reads the file (as above) and adds it to the library as a skin.
LibrarySkin add_skin_file(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                          std::string_view name, std::string_view variant);

// Takes only "data:image/png;base64," followed by strict standard Base64,
// and adds the image to the library as a cape.
LibraryCape save_cape_data_url(const std::filesystem::path& data_dir, std::string_view data_url,
                               std::string_view name, std::optional<std::uint32_t> frame_ms);

// The reply of `skin_library`: {"skins", "capes", "active_cape"}, compact.
std::string skin_library_json(const SkinLibrary& library);

}  // namespace tw::skins
