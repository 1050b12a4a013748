#pragma once
// The local skin and cape library: `library.json` with one PNG per skin and
// per cape, named by the SHA-1 of its bytes, in the data directory's `skins`
// folder. Nothing is kept in memory; every operation reads the index afresh
// and a change writes it back whole. Changes of this process take turns, so
// the page and the in-game link never lose each other's entries.
// Not the player's profile at the Minecraft services (skins/profile.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::skins {

struct LibrarySkin {
  std::string id;  // SHA-1 of the image, 40 lower-case hex digits
  std::string name;
  std::string variant;  // "slim" or "classic"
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
  std::vector<LibrarySkin> skins;  // newest first
  std::vector<LibraryCape> capes;  // newest first
  std::optional<std::string> active_cape;
};
TW_RECORD(SkinLibrary, TW_DEF(skins), TW_DEF(capes), TW_OPT(active_cape))

// Capes larger than this are refused (after their geometry).
inline constexpr std::uint64_t kMaxCapeBytes = 8 * 1024 * 1024;

// `skins/library.json` of the data directory; a missing, unreadable or
// invalid file gives an empty library. Creates nothing.
SkinLibrary load_skin_library(const std::filesystem::path& data_dir);

// Writes the whole library (pretty, two spaces) through `write_atomic`,
// creating the `skins` folder first.
void save_skin_library(const std::filesystem::path& data_dir, const SkinLibrary& library);

// "skins/skin-{id}.png" and "skins/cape-{id}.png"; fail with "bad skin id" /
// "bad cape id" unless every character of the id is a hexadecimal digit, so
// an id never leaves the folder. The file need not exist.
std::filesystem::path skin_file_path(const std::filesystem::path& data_dir, std::string_view id);
std::filesystem::path cape_file_path(const std::filesystem::path& data_dir, std::string_view id);

// A skin's or cape's name as the library keeps it: the labels' rule
// (text::label_text), cut to 40 characters.
std::string library_label(std::string_view name);

// Refuses a name that is empty under library_label with "Give the skin a
// name.", then checks the PNG header and the dimensions, stores the image,
// puts the entry first (replacing one of the same image) and saves the
// library.
LibrarySkin add_library_skin(const std::filesystem::path& data_dir, std::string_view png, std::string_view name,
                             std::string_view variant);
// The same for a cape ("Give the cape a name."); the frame time is kept
// only for two or more frames, bounded to 20..1000 ms, 100 when none is
// given. The active cape stays.
LibraryCape add_library_cape(const std::filesystem::path& data_dir, std::string_view png, std::string_view name,
                             std::optional<std::uint32_t> frame_ms);

// Drop every entry with the id, delete its image (a failure is ignored) and
// save; a cape removal also clears the active cape when it was this one.
void remove_library_skin(const std::filesystem::path& data_dir, std::string_view id);
void remove_library_cape(const std::filesystem::path& data_dir, std::string_view id);

// Chooses a listed cape ("That cape is no longer in the library." for any
// other id) or, without an id, none.
void set_active_library_cape(const std::filesystem::path& data_dir, const std::optional<std::string>& id);

struct ActiveCape {
  std::filesystem::path image;
  std::optional<std::uint32_t> frame_ms;
};

// The active cape's image and frame time, only when a cape is chosen, its id
// is valid and a regular file is there; the frame time is none when the
// chosen id is not listed. Never fails.
std::optional<ActiveCape> active_cape_file(const std::filesystem::path& data_dir);

// One record as the page sees it: compact JSON, every key, `frame_ms` null
// when absent.
std::string library_skin_json(const LibrarySkin& skin);
std::string library_cape_json(const LibraryCape& cape);

}  // namespace tw::skins
