#pragma once
// The resource packs already on the PC, for the studio to offer as sources:
// in the Downloads folder, the official game folder and every instance.
// Read only; nothing is remembered between searches.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::studio {

struct LocalPack {
  std::string path;  // the searched folder joined with the entry's name
  std::string name;  // the entry's name without its ".zip" endings
  std::string place;  // "Downloads", ".minecraft" or the instance id
  std::uint64_t modified_ms = 0;
};
TW_RECORD(LocalPack, TW_REQ(path), TW_REQ(name), TW_REQ(place), TW_REQ(modified_ms))

// Only this many of a folder's newest entries are looked at.
inline constexpr std::size_t kLocalPacksPerFolder = 60;

// `Downloads` in the folder named by USERPROFILE; without it the folder named
// by XDG_DOWNLOAD_DIR, else `Downloads` in the home folder.
std::optional<std::filesystem::path> downloads_dir();

// Every pack found, newest first (a stable sort: equal times keep the order
// Downloads, .minecraft, instances). Never fails.
std::vector<LocalPack> list_local_packs(const std::filesystem::path& data_dir);

}  // namespace tw::studio
