#include "skins/library.hpp"

#include <system_error>

#include "base/error.hpp"
#include "files/record_file.hpp"

namespace tw::skins {

namespace fs = std::filesystem;

namespace {

fs::path library_path(const fs::path& data_dir) { return data_dir / "skins" / "library.json"; }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

}  // namespace

SkinLibrary load_skin_library(const fs::path& data_dir) {
  const fs::path path = library_path(data_dir);
  if (!is_regular(path)) return {};
  try {
    return record::read_json<SkinLibrary>(files::read_record_file(path));
  } catch (...) {
    return {};
  }
}

fs::path cape_file_path(const fs::path& data_dir, std::string_view id) {
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) throw Error("bad cape id");
  }
  return data_dir / "skins" / ("cape-" + std::string(id) + ".png");
}

std::optional<ActiveCape> active_cape_file(const fs::path& data_dir) {
  const SkinLibrary library = load_skin_library(data_dir);
  if (!library.active_cape) return std::nullopt;
  for (const auto& cape : library.capes) {
    if (cape.id != *library.active_cape) continue;
    fs::path image;
    try {
      image = cape_file_path(data_dir, cape.id);
    } catch (const Error&) {
      return std::nullopt;
    }
    if (!is_regular(image)) return std::nullopt;
    return ActiveCape{image, cape.frame_ms};
  }
  return std::nullopt;
}

}  // namespace tw::skins
