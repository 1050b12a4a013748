#pragma once
// What the switched-on mod jars of an instance say about themselves in their
// `fabric.mod.json` (and in that of the jars nested in them): id, name,
// version, the ids they provide, and their `depends` and `breaks`; and the
// title and version the content list shows for a jar. Read through the one
// capped jar reader (or, for the listing, from the bytes its digest was
// taken over: jar_image.hpp), with a cache keyed by path, size and
// modification time for both, so an unchanged jar is opened once per run.
// Never fails: what cannot be read is not a mod.

#include <cstdint>
#include <filesystem>
#include <memory>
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

// What jars gave, kept by path, size and modification time: the readings
// of `scan_mod_jars` and the titles of the listing share it, and the
// listing keeps its memory of the last records and titles it took here
// too. Its owner (the App) keeps one for its run; another owner in the same
// process (a test, a tool) has its own.
class ModMetadataCache {
 public:
  ModMetadataCache();
  ~ModMetadataCache();
  ModMetadataCache(const ModMetadataCache&) = delete;
  ModMetadataCache& operator=(const ModMetadataCache&) = delete;

  // The entries, which only the content module reads and writes
  // (content/cache_table.hpp).
  struct Table;
  Table& table() { return *table_; }

 private:
  std::unique_ptr<Table> table_;
};

// The switched-on mod jars in `instance_dir`/mods, in listing order: names
// ending ".jar" (exact case), launcher jars left out, jars that are not
// Fabric mods left out. A missing or unreadable folder gives none.
std::vector<ModJar> scan_mod_jars(ModMetadataCache& cache, const std::filesystem::path& instance_dir);

// What the content list shows of a jar: the `name` of its root
// `fabric.mod.json` (else its `id`) when a string, and then its `version`
// when a string (else empty). No title when the jar has neither.
struct JarTitle {
  std::optional<std::string> title;
  std::string version;

  bool operator==(const JarTitle&) const = default;
};

// The size and modification time (nanoseconds since 1970) a cached read was
// taken at; a jar whose stat differs in either is read again.
struct JarStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const JarStamp&) const = default;
};

// The title of the regular file `jar`, stamped `stamp` by the caller's stat:
// from the cache when it holds `jar` at that stamp, else read and cached
// (for `scan_mod_jars` too).
JarTitle cached_jar_title(ModMetadataCache& cache, const std::filesystem::path& jar, JarStamp stamp);
// The same from the cache alone, `jar` given as its bytes; none when it would
// have to read the jar.
std::optional<JarTitle> cached_jar_title_only(ModMetadataCache& cache, const std::string& jar, JarStamp stamp);

// The largest jar the listing holds whole in memory to take its digest and
// its title from one read; a larger one is read again for its title.
inline constexpr std::uint64_t kJarImageMaxBytes = 16 * 1024 * 1024;

// The SHA-1 (hex) of the regular file `jar` (a link in its place refused,
// as the listing's digests refuse it) and its title, from one read of the
// file into `scratch` (kept by the caller for the next jar): the title read
// from those very bytes by `JarImage` where it can, else by the general ZIP
// reader over them, and cached as `cached_jar_title` caches it. A jar that
// grew while it was read is only hashed and its title read as
// `cached_jar_title` reads it. Fails with the system's error when the file
// cannot be read; the title never fails.
struct HashedJar {
  std::string sha1;
  JarTitle title;
};
HashedJar hash_jar_with_title(ModMetadataCache& cache, const std::filesystem::path& jar, JarStamp stamp,
                              std::string& scratch);

// One jar read without the cache, a link followed to a regular file; none
// when it is not a Fabric mod (cannot be opened, no root `fabric.mod.json`,
// not a JSON object with a string `id`).
std::optional<ModJar> read_mod_jar(const std::filesystem::path& jar);

}  // namespace tw::content
