#include "content/mod_metadata.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "base/digest.hpp"
#include "content/cache_table.hpp"
#include "content/jar_image.hpp"
#include "content/mod_json.hpp"
#include "platform/fs.hpp"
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
void append_nested(const std::vector<json>& nested_docs, ProvidedIds& out) {
  for (const json& nested : nested_docs) {
    const std::string version = string_or(nested, "version", "0");
    if (const auto id = nested.find("id"); id != nested.end() && id->is_string())
      out.emplace_back(id->get<std::string>(), version);
    append_provides(nested, version, out);
  }
}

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

// `nested`: the `fabric.mod.json` objects of the jars `doc` nests, as
// `JarReader::nested_mod_jsons` gives them.
template <class Nested>
std::optional<ModJar> mod_of(const json& doc, const fs::path& path, Nested&& nested) {
  const auto id = doc.find("id");
  if (id == doc.end() || !id->is_string()) return std::nullopt;
  ModJar out;
  ModRecord& mod = out.mod;
  mod.file = text::path_text(path.filename());
  mod.id = id->get<std::string>();
  mod.version = string_or(doc, "version", "0");
  out.provides.emplace_back(mod.id, mod.version);
  append_provides(doc, mod.version, out.provides);
  append_nested(nested(), out.provides);
  mod.name = string_or(doc, "name", mod.id);
  mod.depends = requirements_of(doc, "depends");
  mod.breaks = requirements_of(doc, "breaks");
  return out;
}

JarFacts facts_of(const JarReader& jar, const fs::path& path);

JarFacts read_jar_facts(const fs::path& path) {
  // A jar linked into the folder from a shared one is the user's mod like any
  // other; only a regular file at the link's end is opened.
  return facts_of(JarReader::open_file(path, JarReader::Links::follow), path);
}

JarFacts facts_of(const JarReader& jar, const fs::path& path) {
  const auto doc = jar.mod_json();
  if (!doc) return {};
  return {mod_of(*doc, path, [&] { return jar.nested_mod_jsons(*doc); }), title_of(*doc)};
}

// ---- the same read from a jar held in memory (jar_image.hpp) ----
// Each step as `JarReader` takes it; whatever the image leaves to the general
// reader throws `JarImage::NotRead` with `unsure`.

std::optional<json> object_of(const std::string& text) {
  try {
    json doc = parse_mod_json(text);
    if (doc.is_object()) return doc;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// As `JarReader::entry`: none when missing or larger than `max_bytes`.
std::optional<std::string> image_entry(const JarImage& jar, std::string_view name, std::uint64_t max_bytes) {
  const auto entry = jar.find(name);
  if (!entry || entry->size > max_bytes) return std::nullopt;
  return jar.read(*entry);
}

// As `entry_within` of `JarReader::nested_mod_jsons`: the declared size
// taken from `budget` before the read.
std::optional<std::string> image_entry_within(const JarImage& jar, std::string_view name, std::uint64_t max_bytes,
                                              std::uint64_t& budget) {
  const auto entry = jar.find(name);
  if (!entry || entry->size > max_bytes || entry->size > budget) return std::nullopt;
  budget -= entry->size;
  return jar.read(*entry);
}

// As `JarReader::nested_mod_jsons`, step for step.
std::vector<json> image_nested(const JarImage& outer, const json& doc) {
  std::vector<json> out;
  const auto jars = doc.find("jars");
  if (jars == doc.end() || !jars->is_array()) return out;
  std::set<std::string> seen;
  std::uint64_t budget = kNestedBytesMax;
  for (const json& element : *jars) {
    if (seen.size() >= kNestedJarsMax) break;
    if (!element.is_object()) continue;
    const auto file = element.find("file");
    if (file == element.end() || !file->is_string()) continue;
    if (!seen.insert(file->get<std::string>()).second) continue;
    const auto bytes = image_entry_within(outer, file->get_ref<const std::string&>(), kNestedJarMaxBytes, budget);
    if (!bytes) continue;
    std::optional<JarImage> nested;
    try {
      nested.emplace(*bytes);
    } catch (const JarImage::NotRead& e) {
      if (e.verdict == JarImage::Verdict::unsure) throw;
      continue;  // the general reader cannot open it either
    }
    const auto text = image_entry_within(*nested, "fabric.mod.json", kModJsonMaxBytes, budget);
    if (!text) continue;
    if (auto object = object_of(*text)) out.push_back(std::move(*object));
  }
  return out;
}

JarFacts image_facts(std::string_view bytes, const fs::path& path) {
  const JarImage jar(bytes);
  const auto text = image_entry(jar, "fabric.mod.json", kModJsonMaxBytes);
  if (!text) return {};
  const auto doc = object_of(*text);
  if (!doc) return {};
  return {mod_of(*doc, path, [&] { return image_nested(jar, *doc); }), title_of(*doc)};
}

// The facts of the jar whose bytes are `bytes`, by the image where it can
// read them and by the general reader over the same bytes where it cannot.
JarFacts facts_of_bytes(std::string_view bytes, const fs::path& path) {
  try {
    return image_facts(bytes, path);
  } catch (const JarImage::NotRead& e) {
    if (e.verdict == JarImage::Verdict::refused) return {};
  }
  return facts_of(JarReader::open_bytes(std::string(bytes)), path);
}

}  // namespace

ModMetadataCache::ModMetadataCache() : table_(std::make_unique<Table>()) {}
ModMetadataCache::~ModMetadataCache() = default;

namespace {

template <class Take>
auto cached_facts(ModMetadataCache::Table& cache, const fs::path& jar, JarStamp stamp, Take take) {
  if (auto hit = cache.lookup(jar.native(), stamp, take)) return std::move(*hit);
  // Read with the lock free: two readers may read one jar at once, and the
  // later store wins with the same result.
  JarFacts facts = read_jar_facts(jar);
  auto out = take(facts);
  cache.store(jar, stamp, std::move(facts));
  return out;
}

std::optional<ModJar> cached_read(ModMetadataCache::Table& cache, const fs::path& jar) {
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return std::nullopt;  // skipped, nothing cached
  const JarStamp stamp{static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  return cached_facts(cache, jar, stamp, [](const JarFacts& f) { return f.mod; });
}

}  // namespace

std::optional<ModJar> read_mod_jar(const fs::path& path) { return read_jar_facts(path).mod; }

JarTitle cached_jar_title(ModMetadataCache& cache, const fs::path& jar, JarStamp stamp) {
  return cached_facts(cache.table(), jar, stamp, [](const JarFacts& f) { return f.title; });
}

std::optional<JarTitle> cached_jar_title_only(ModMetadataCache& cache, const std::string& jar, JarStamp stamp) {
  return cache.table().lookup(jar, stamp, [](const JarFacts& f) { return f.title; });
}

HashedJar hash_jar_with_title(ModMetadataCache& cache, const fs::path& jar, JarStamp stamp, std::string& scratch) {
  platform::File in = platform::File::open_for_reading(jar, platform::File::Links::refuse);
  digest::Hasher hasher(digest::Algorithm::sha1);
  const std::uint64_t size = in.size();
  HashedJar out;
  if (size > kJarImageMaxBytes) {
    // Too large to hold: streamed for its digest, opened again for its title.
    std::array<char, 128 * 1024> buf;
    for (std::size_t n; (n = in.read_some(buf.data(), buf.size())) > 0;) hasher.update(std::string_view(buf.data(), n));
    out.sha1 = hasher.finish_hex();
    out.title = cached_jar_title(cache, jar, stamp);
    return out;
  }
  // Read in pieces, each hashed while it is still in the cache; one more
  // byte of room shows a file that grew since its size was taken.
  constexpr std::size_t kPiece = 256 * 1024;
  if (scratch.size() < size + 1) scratch.resize(static_cast<std::size_t>(size + 1));
  std::size_t got = 0;
  bool held = true;
  for (;;) {
    if (got == scratch.size()) {
      if (got > kJarImageMaxBytes) {
        held = false;  // grew past what is held: the rest is only hashed
        got = 0;
      } else {
        scratch.resize(std::min<std::size_t>(scratch.size() * 2, kJarImageMaxBytes + 1));
      }
    }
    const std::size_t n = in.read_some(scratch.data() + got, std::min(kPiece, scratch.size() - got));
    if (n == 0) break;
    hasher.update(std::string_view(scratch.data() + got, n));
    got += n;
  }
  out.sha1 = hasher.finish_hex();
  if (!held) {
    out.title = cached_jar_title(cache, jar, stamp);
    return out;
  }
  JarFacts facts = facts_of_bytes(std::string_view(scratch.data(), got), jar);
  out.title = facts.title;
  cache.table().store(jar, stamp, std::move(facts));
  return out;
}

std::vector<ModJar> scan_mod_jars(ModMetadataCache& cache, const fs::path& instance_dir) {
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
    if (auto jar = cached_read(cache.table(), folder / entry.name)) out.push_back(std::move(*jar));
  }
  return out;
}

}  // namespace tw::content
