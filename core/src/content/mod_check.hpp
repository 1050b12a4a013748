#pragma once
// The check before a launch of whether an instance's switched-on mods fit
// together: copies of one mod, required mods missing or in a version not
// accepted, mods made for another game or Java version, declared
// incompatibilities and renderer mods that cannot run side by side. Each
// finding names the files whose switching off resolves it. Only reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/mod_metadata.hpp"
#include "record/record.hpp"

namespace tw::content {

struct ModProblem {
  std::string kind;  // "duplicate", "missing", "minecraft" or "breaks"
  std::string message;
  std::vector<std::string> files;  // file names in `mods`

  bool operator==(const ModProblem&) const = default;
};
TW_RECORD(ModProblem, TW_REQ(kind), TW_REQ(message), TW_REQ(files))

// The check of the instance in `instance_dir`: its record gives the game and
// loader versions (its read error is returned unchanged), Java is 25 with
// `fast_java`, else the major of `instance.json`'s Java, else 21.
std::vector<ModProblem> check_instance_mods(ModMetadataCache& cache, const std::filesystem::path& instance_dir);

// The rules over the mods of `instance_dir` for the given versions. Findings
// come as duplicates (groups in the order their first copy is listed), then
// each mod's `depends` and `breaks` findings in listing order, then renderer
// conflicts. Never fails.
std::vector<ModProblem> check_mods_compat(ModMetadataCache& cache, const std::filesystem::path& instance_dir,
                                          std::string_view game_version, std::string_view loader_version,
                                          std::uint32_t java_major);

}  // namespace tw::content
