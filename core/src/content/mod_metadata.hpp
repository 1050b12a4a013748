#pragma once
// What the switched-on mod jars of an instance say about themselves in their
// `fabric.mod.json` (and in that of the jars nested in them): id, name,
// version, the ids they provide, and their `depends` and `breaks`. Read
// through the one capped jar reader, with a process-wide cache keyed by path,
// size and modification time so an unchanged jar is opened once per run.
// Never fails: what cannot be read is not a mod.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::content {

// One entry of `depends` or `breaks`: the id as written, and its requirement
// strings (a string gives one, an array its strings, anything else "*").
struct ModRequirement {
  std::string id;
  std::vector<std::string> requirements;

  bool operator==(const ModRequirement&) const = default;
};

struct ModRecord {
  std::string file;     // the jar's file name, as text
  std::string id;       // may be empty
  std::string name;     // `name`, else the id
  std::string version;  // `version`, else "0"
  std::vector<ModRequirement> depends;  // in byte order of the ids
  std::vector<ModRequirement> breaks;

  bool operator==(const ModRecord&) const = default;
};

// (id, version) pairs: the jar's own id, its `provides`, then for each jar
// it nests (in `jars` order) that jar's id and `provides`, with their versions.
using ProvidedIds = std::vector<std::pair<std::string, std::string>>;

struct ModJar {
  ModRecord mod;
  ProvidedIds provides;

  bool operator==(const ModJar&) const = default;
};

// The switched-on mod jars in `instance_dir`/mods, in listing order: names
// ending ".jar" (exact case), launcher jars left out, jars that are not
// Fabric mods left out. A missing or unreadable folder gives none.
std::vector<ModJar> scan_mod_jars(const std::filesystem::path& instance_dir);

// One jar read without the cache, a link followed to a regular file; none
// when it is not a Fabric mod (cannot be opened, no root `fabric.mod.json`,
// not a JSON object with a string `id`).
std::optional<ModJar> read_mod_jar(const std::filesystem::path& jar);

}  // namespace tw::content
