#include "content/mod_metadata.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/data_dir.hpp"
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
  for (const json& nested : outer.nested_mod_jsons(doc)) {
    const std::string version = string_or(nested, "version", "0");
    if (const auto id = nested.find("id"); id != nested.end() && id->is_string())
      out.emplace_back(id->get<std::string>(), version);
    append_provides(nested, version, out);
  }
}

// Both readings of one jar, from one open.
struct JarFacts {
  std::optional<ModJar> mod;
  JarTitle title;
};

JarTitle title_of(const json& doc) {
  JarTitle out;
  const auto name = doc.find("name");
  const auto id = doc.find("id");
  if (name != doc.end() && name->is_string()) {
    out.title = name->get<std::string>();
  } else if (id != doc.end() && id->is_string()) {
    out.title = id->get<std::string>();
  } else {
    return out;
  }
  out.version = string_or(doc, "version", "");
  return out;
}

std::optional<ModJar> mod_of(const JarReader& jar, const json& doc, const fs::path& path) {
  const auto id = doc.find("id");
  if (id == doc.end() || !id->is_string()) return std::nullopt;
  ModJar out;
  ModRecord& mod = out.mod;
  mod.file = text::path_text(path.filename());
  mod.id = id->get<std::string>();
  mod.version = string_or(doc, "version", "0");
  out.provides.emplace_back(mod.id, mod.version);
  append_provides(doc, mod.version, out.provides);
  append_nested(jar, doc, out.provides);
  mod.name = string_or(doc, "name", mod.id);
  mod.depends = requirements_of(doc, "depends");
  mod.breaks = requirements_of(doc, "breaks");
  return out;
}

JarFacts read_jar_facts(const fs::path& path) {
  // A jar linked into the folder from a shared one is the user's mod like any
  // other; only a regular file at the link's end is opened.
  const JarReader jar = JarReader::open_file(path, JarReader::Links::follow);
  const auto doc = jar.mod_json();
  if (!doc) return {};
  return {mod_of(jar, *doc, path), title_of(*doc)};
}

// Keyed by the path's bytes: a listing looks every jar up, and comparing
// paths part by part would cost more than the lookup.
std::mutex cache_lock;
std::unordered_map<std::string, std::pair<JarStamp, JarFacts>>& mod_metadata_cache() {
  static std::unordered_map<std::string, std::pair<JarStamp, JarFacts>> cache;
  return cache;
}

// What `take` picks of the cached facts of `jar` at `stamp`, copied under
// the lock; none on a miss.
template <class Take>
auto cache_lookup(const std::string& jar, JarStamp stamp, Take take) -> std::optional<decltype(take(JarFacts{}))> {
  std::lock_guard lock(cache_lock);
  auto& cache = mod_metadata_cache();
  if (const auto it = cache.find(jar); it != cache.end() && it->second.first == stamp) return take(it->second.second);
  return std::nullopt;
}

template <class Take>
auto cached_facts(const fs::path& jar, JarStamp stamp, Take take) {
  if (auto hit = cache_lookup(jar.native(), stamp, take)) return std::move(*hit);
  // Read with the lock free: two readers may read one jar at once, and the
  // later store wins with the same result.
  JarFacts facts = read_jar_facts(jar);
  std::lock_guard lock(cache_lock);
  auto out = take(facts);
  mod_metadata_cache()[jar.native()] = {stamp, std::move(facts)};
  return out;
}

std::optional<ModJar> cached_read(const fs::path& jar) {
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return std::nullopt;  // skipped, nothing cached
  const JarStamp stamp{static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  return cached_facts(jar, stamp, [](const JarFacts& f) { return f.mod; });
}

}  // namespace

std::optional<ModJar> read_mod_jar(const fs::path& path) { return read_jar_facts(path).mod; }

JarTitle cached_jar_title(const fs::path& jar, JarStamp stamp) {
  return cached_facts(jar, stamp, [](const JarFacts& f) { return f.title; });
}

std::optional<JarTitle> cached_jar_title_only(const std::string& jar, JarStamp stamp) {
  return cache_lookup(jar, stamp, [](const JarFacts& f) { return f.title; });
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
    if (!name.ends_with(".jar") || files::is_launcher_jar(name)) continue;
    if (auto jar = cached_read(folder / entry.name)) out.push_back(std::move(*jar));
  }
  return out;
}

}  // namespace tw::content
