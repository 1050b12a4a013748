#pragma once
// The records of an import: what a source holds (`ImportInspection`, for a
// pack file, a picked folder or another launcher's instance), the player's
// choices (`ImportOptions`) and what the import did (`ImportResult`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instance/file_choice.hpp"
#include "packs/pack_kind.hpp"
#include "record/record.hpp"

namespace tw::importers {

struct ImportInspection {
  std::string launcher;  // the kind's label or the other launcher's name
  formats::PackKind kind = formats::PackKind::folder;  // what the page routes on
  std::string name;
  std::string path;  // as text, U+FFFD for bytes that are not UTF-8
  std::optional<std::string> minecraft;
  std::optional<std::string> loader;  // the Fabric Loader version
  std::uint64_t mods = 0;
  std::uint64_t resourcepacks = 0;
  std::uint64_t shaderpacks = 0;
  std::vector<std::string> worlds;
  bool has_options = false;
  bool has_servers = false;
  bool has_config = false;
  std::uint64_t schematics = 0;
  std::vector<std::string> notes;

  bool operator==(const ImportInspection&) const = default;
};
TW_RECORD(ImportInspection, TW_REQ(launcher), TW_REQ(kind), TW_REQ(name), TW_REQ(path), TW_OPT(minecraft), TW_OPT(loader),
          TW_REQ(mods), TW_REQ(resourcepacks), TW_REQ(shaderpacks), TW_REQ(worlds), TW_REQ(has_options),
          TW_REQ(has_servers), TW_REQ(has_config), TW_REQ(schematics), TW_REQ(notes));

// Mods, packs, worlds or game options: what makes a folder worth importing.
// The server list, configuration and schematics alone do not.
inline bool has_content(const ImportInspection& s) {
  return s.mods + s.resourcepacks + s.shaderpacks + s.worlds.size() > 0 || s.has_options;
}

// The new instance, the game files to bring (the choice the export holds
// too) and the schematics folder, which only an import takes.
struct ImportOptions : instance::GameFileChoice {
  std::string name;
  std::string minecraft;
  bool schematics = false;
  std::uint32_t memory_mb = 0;
};
TW_RECORD(ImportOptions, TW_REQ(name), TW_REQ(minecraft), TW_GAME_FILE_CHOICE, TW_DEF(schematics, false),
          TW_REQ(memory_mb));

struct ImportResult {
  std::string instance_id;
  std::vector<std::string> downloaded;
  std::vector<std::string> copied_mods;
  std::vector<std::string> copied;
  std::vector<std::pair<std::string, std::string>> skipped;  // (file or mod name, reason)
  std::vector<std::string> notes;
};
TW_RECORD(ImportResult, TW_REQ(instance_id), TW_REQ(downloaded), TW_REQ(copied_mods), TW_REQ(copied),
          TW_REQ(skipped), TW_REQ(notes));

// An import's result lists at most so many items in each of its lists; one
// last item, "and N more", tells what is past them, so no result grows with
// the size of what was imported.
inline constexpr std::size_t kListedResultItems = 200;
void cap_listed(ImportResult& result);
// It goes out inside "task-done", whose objects come with their keys in
// byte order.
TW_KEYS_WRITTEN_SORTED(ImportResult)

}  // namespace tw::importers
