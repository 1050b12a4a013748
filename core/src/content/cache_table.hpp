#pragma once
// Private to the content module: what a `ModMetadataCache` holds. The jar
// readings (mod_metadata.cpp) and the listing's memory of the last few
// records and jar titles (inventory.cpp) belong to one owner, so a listing
// never shows a title its owner's readings would not give.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/mod_metadata.hpp"
#include "instance/meta.hpp"

namespace tw::content {

// Both readings of one jar, from one open.
struct JarFacts {
  std::optional<ModJar> mod;
  JarTitle title;
};

// The jar titles one listing of a folder took, in folder order: the next
// listing of that folder, finding the same names at the same stamps in the
// same order, takes them from here, read in order, instead of looking each
// up in the jar readings (whose scattered entries cost more to reach than
// the folder's own stat calls). The readings never forget or change a
// jar's title at a stamp, so neither can this.
struct KnownTitle {
  std::string name;  // in the mods folder, as listed
  JarStamp stamp;
  JarTitle title;
};
using KnownTitles = std::vector<KnownTitle>;

// A record a listing parsed, with the bytes it was parsed from.
struct ParsedRecord {
  std::filesystem::path path;
  std::string bytes;
  std::shared_ptr<const instance::InstanceMeta> meta;
};

// The titles the last listing of one instance took.
struct FolderTitles {
  std::filesystem::path folder;
  KnownTitles titles;
};

struct ModMetadataCache::Table {
  // The jar readings, keyed by the path's bytes: a listing looks every jar
  // up, and comparing paths part by part would cost more than the lookup.
  std::mutex mu;
  std::unordered_map<std::string, std::pair<JarStamp, JarFacts>> entries;

  // What `take` picks of the cached facts of `jar` at `stamp`, copied under
  // the lock; none on a miss.
  template <class Take>
  auto lookup(const std::string& jar, JarStamp stamp, Take take) -> std::optional<decltype(take(JarFacts{}))> {
    std::lock_guard lock(mu);
    if (const auto it = entries.find(jar); it != entries.end() && it->second.first == stamp)
      return take(it->second.second);
    return std::nullopt;
  }

  void store(const std::filesystem::path& jar, JarStamp stamp, JarFacts facts) {
    std::lock_guard lock(mu);
    entries[jar.native()] = {stamp, std::move(facts)};
  }

  // The listing's memory (inventory.cpp), both under `listing_lock`, the
  // latest last.
  std::mutex listing_lock;
  std::vector<ParsedRecord> parsed_records;
  std::vector<FolderTitles> folder_titles;
};

}  // namespace tw::content
