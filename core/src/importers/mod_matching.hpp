#pragma once
// Bringing another launcher's mods into a new instance: every jar is looked
// up by its SHA-1 in the catalogue, a known one arrives as the catalogue's
// build for the instance's game version, and the rest (and known ones with no
// such build) are copied only when their own fabric.mod.json accepts that
// version. Switched-off jars are judged by their metadata alone and stay off.
// Whatever is left behind is reported with its reason in the result.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "importers/records.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "report/progress.hpp"

namespace tw::importers {

// A folder's jar files, as both the import and a new instance from a mods
// folder read them.
struct FolderJar {
  std::filesystem::path path;
  std::string name;           // the file name as text
  bool switched_off = false;  // named "*.jar.disabled" rather than "*.jar"
};

// The entries of `folder` named "*.jar" or "*.jar.disabled" that are regular
// files (not folders, links or special files), in listing order; an entry that cannot be read is passed
// over. Fails with the listing's error.
std::vector<FolderJar> list_folder_jars(const std::filesystem::path& folder);

// Jars by SHA-1 (lower-case hex); of two with the same bytes the later wins.
using JarsBySha1 = std::map<std::string, std::filesystem::path>;

// Each jar's SHA-1, read in pieces so a large jar never sits in memory.
// Fails with "cannot read {file name}" over the system's reason.
JarsBySha1 hash_jars(const std::vector<std::filesystem::path>& jars);

// What the catalogue knows of a set of jars, in hash order.
struct CatalogueMatch {
  std::vector<std::string> projects;                            // a project two jars share comes twice
  std::map<std::string, std::filesystem::path> jar_of_project;  // the later jar wins
  std::vector<std::filesystem::path> unknown;
};

// Sorts `jars` by the catalogue's versions by SHA-1 in `known`.
CatalogueMatch sort_by_catalogue(const JarsBySha1& jars, const std::map<std::string, modrinth::Version>& known);

// Looks the jars up by their hashes and sorts them; no request for no jars.
// Fails with the lookup's error.
asio::awaitable<CatalogueMatch> match_with_catalogue(modrinth::Catalogue catalogue, const JarsBySha1& jars);

// `source`: the other instance's mods folder (one that cannot be listed is
// empty). Mods go to `instance_dir`/mods; `meta.minecraft` is the target game
// version and the catalogue install adds its `ContentRef`s to `meta`, which
// the caller writes. `result` gains `downloaded`, `copied_mods`, `copied` and
// `skipped`. A failed hash lookup is dropped (every jar is then judged by its
// metadata); a jar that cannot be read, a folder or copy that fails (the
// system's text, "cannot read {file name}" over it for a jar) and a failed install
// (its own text) end the call, with what was done so far left in place. The
// file work runs on `pool`; `pool` and `progress` must outlive the wait.
asio::awaitable<void> match_imported_mods(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                          std::filesystem::path source, std::filesystem::path instance_dir,
                                          instance::InstanceMeta& meta, ImportResult& result,
                                          report::JobProgress& progress);

}  // namespace tw::importers
