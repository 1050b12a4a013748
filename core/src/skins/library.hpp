#pragma once
// The local skin and cape library (`library.json` with its image files in
// the data directory's `skins` folder), as far as a launch reads it: the
// active cape that the in-game client draws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::skins {

struct LibrarySkin {
  std::string id;
  std::string name;
  std::string variant;
  std::uint64_t added_ms = 0;
};
TW_RECORD(LibrarySkin, TW_REQ(id), TW_REQ(name), TW_REQ(variant), TW_REQ(added_ms))

struct LibraryCape {
  std::string id;
  std::string name;
  std::uint64_t added_ms = 0;
  std::optional<std::uint32_t> frame_ms;  // animated capes only
};
TW_RECORD(LibraryCape, TW_REQ(id), TW_REQ(name), TW_REQ(added_ms), TW_OPT(frame_ms))

struct SkinLibrary {
  std::vector<LibrarySkin> skins;
  std::vector<LibraryCape> capes;
  std::optional<std::string> active_cape;
};
TW_RECORD(SkinLibrary, TW_DEF(skins), TW_DEF(capes), TW_OPT(active_cape))

// `skins/library.json` of the data directory; a missing or unreadable file
// gives an empty library.
SkinLibrary load_skin_library(const std::filesystem::path& data_dir);

// "skins/cape-{id}.png"; fails with "bad cape id" unless every character of
// the id is a hexadecimal digit, so an id never leaves the folder.
std::filesystem::path cape_file_path(const std::filesystem::path& data_dir, std::string_view id);

struct ActiveCape {
  std::filesystem::path image;
  std::optional<std::uint32_t> frame_ms;
};

// The active cape's image and frame time, only when a cape is chosen, the
// library holds it, its id is valid and a regular file is there.
std::optional<ActiveCape> active_cape_file(const std::filesystem::path& data_dir);

}  // namespace tw::skins
