#include "content/mod_metadata.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "content/content_files.hpp"
#include "content/mod_json.hpp"
#include "platform/file_tree.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string string_or(const json& doc, const char* key, std::string fallback) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

void append_provides(const json& doc, const std::string& version, ProvidedIds& out) {
  const auto it = doc.find("provides");
  if (it == doc.end() || !it->is_array()) return;
  for (const json& element : *it)
    if (element.is_string()) out.emplace_back(element.get<std::string>(), version);
}

std::vector<std::string> requirement_list(const json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  if (!value.is_array()) return {"*"};
  std::vector<std::string> out;
  for (const json& element : value)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// nlohmann's objects keep their keys in byte order already.
std::vector<ModRequirement> requirements_of(const json& doc, const char* key) {
  std::vector<ModRequirement> out;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return out;
  for (const auto& [id, value] : it->items()) out.push_back({id, requirement_list(value)});
  return out;
}

// Only one level: a nested jar's own `jars`, `depends` and `breaks` are not read.
void append_nested(const JarReader& outer, const json& doc, ProvidedIds& out) {
  const auto jars = doc.find("jars");
  if (jars == doc.end() || !jars->is_array()) return;
  for (const json& element : *jars) {
    if (!element.is_object()) continue;
    const auto file = element.find("file");
    if (file == element.end() || !file->is_string()) continue;
    const auto nested = outer.nested_jar(file->get<std::string>()).mod_json();
    if (!nested) continue;
    const std::string version = string_or(*nested, "version", "0");
    if (const auto id = nested->find("id"); id != nested->end() && id->is_string())
      out.emplace_back(id->get<std::string>(), version);
    append_provides(*nested, version, out);
  }
}

struct CacheEntry {
  std::uint64_t size = 0;
  struct timespec modified {};
  std::optional<ModJar> result;
};

std::mutex cache_lock;
std::map<fs::path, CacheEntry>& mod_metadata_cache() {
  static std::map<fs::path, CacheEntry> cache;
  return cache;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::optional<ModJar> cached_read(const fs::path& jar, const std::string& file) {
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return std::nullopt;  // skipped, nothing cached
  const auto size = static_cast<std::uint64_t>(st.st_size);
  {
    std::lock_guard lock(cache_lock);
    auto& cache = mod_metadata_cache();
    if (const auto it = cache.find(jar);
        it != cache.end() && it->second.size == size && same_time(it->second.modified, st.st_mtim))
      return it->second.result;
  }
  // Read with the lock free: two scans may read one jar at once, and the
  // later store wins with the same result.
  std::optional<ModJar> result = read_mod_jar(jar);
  if (result) result->mod.file = file;
  std::lock_guard lock(cache_lock);
  mod_metadata_cache()[jar] = CacheEntry{size, st.st_mtim, result};
  return result;
}

}  // namespace

std::optional<ModJar> read_mod_jar(const fs::path& path) {
  // A jar linked into the folder from a shared one is the user's mod like any
  // other; only a regular file at the link's end is opened.
  const JarReader jar = JarReader::open_file(path, JarReader::Links::follow);
  const auto doc = jar.mod_json();
  if (!doc) return std::nullopt;
  const auto id = doc->find("id");
  if (id == doc->end() || !id->is_string()) return std::nullopt;

  ModJar out;
  ModRecord& mod = out.mod;
  mod.file = text::path_text(path.filename());
  mod.id = id->get<std::string>();
  mod.version = string_or(*doc, "version", "0");
  out.provides.emplace_back(mod.id, mod.version);
  append_provides(*doc, mod.version, out.provides);
  append_nested(jar, *doc, out.provides);
  mod.name = string_or(*doc, "name", mod.id);
  mod.depends = requirements_of(*doc, "depends");
  mod.breaks = requirements_of(*doc, "breaks");
  return out;
}

std::vector<ModJar> scan_mod_jars(const fs::path& instance_dir) {
  const fs::path folder = instance_dir / "mods";
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(folder);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<ModJar> out;
  for (const auto& entry : entries) {
    const std::string name = text::path_text(entry.name);
    if (!name.ends_with(".jar") || is_launcher_jar(name)) continue;
    if (auto jar = cached_read(folder / entry.name, name)) out.push_back(std::move(*jar));
  }
  return out;
}

}  // namespace tw::content
