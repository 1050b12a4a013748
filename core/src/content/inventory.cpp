#include "content/inventory.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "content/content_files.hpp"
#include "content/mod_json.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using instance::ContentKind;
using instance::ContentRef;
using instance::HashEntry;
using instance::InstanceMeta;

namespace {

constexpr std::array<ContentKind, 3> kKinds{ContentKind::mod, ContentKind::resourcepack, ContentKind::shader};

std::string_view extension_of(ContentKind kind) { return kind == ContentKind::mod ? ".jar" : ".zip"; }

// Streamed in pieces, so a large pack never sits in memory whole; a link
// put in the file's place meanwhile is refused, not followed.
std::string sha1_of_file(const fs::path& path) {
  platform::File in = platform::File::open_for_reading(path, platform::File::Links::refuse);
  digest::Hasher hasher(digest::Algorithm::sha1);
  std::array<char, 128 * 1024> buf;
  for (;;) {
    const std::size_t n = in.read_some(buf.data(), buf.size());
    if (n == 0) break;
    hasher.update(std::string_view(buf.data(), n));
  }
  return hasher.finish_hex();
}

struct Title {
  std::string title;
  std::string version;
};

Title jar_title(const fs::path& jar, std::string_view base) {
  if (auto doc = read_mod_json(jar)) {
    const auto name = doc->find("name");
    const auto id = doc->find("id");
    std::optional<std::string> title;
    if (name != doc->end() && name->is_string()) {
      title = name->get<std::string>();
    } else if (id != doc->end() && id->is_string()) {
      title = id->get<std::string>();
    }
    if (title) {
      const auto version = doc->find("version");
      return {*title, version != doc->end() && version->is_string() ? version->get<std::string>() : std::string()};
    }
  }
  return {std::string(base), {}};
}

std::string pack_title(std::string_view base) {
  while (base.ends_with(".zip")) base.remove_suffix(4);
  return std::string(base);
}

}  // namespace

std::string frozen_key(const std::optional<std::string>& project_id, std::string_view file) {
  return project_id ? *project_id : std::string(frozen_name_key(file));
}

std::vector<ContentEntry> list_instance_content(const fs::path& instance_dir, InstanceMeta& meta) {
  std::vector<ContentEntry> rows;
  for (const ContentKind kind : kKinds) {
    const fs::path folder = instance_dir / kind_folder(kind);
    std::vector<platform::DirEntry> entries;
    try {
      entries = platform::list_readable_entries(folder);
    } catch (const Error&) {
      continue;
    }
    const std::string_view ext = extension_of(kind);
    for (const auto& entry : entries) {
      if (entry.kind != platform::NodeKind::file) continue;
      const std::string file = text::lossy_utf8(entry.name.native());
      const std::string_view base = base_name(file);
      if (base.size() < 4 || !base.ends_with(ext)) continue;
      if (kind == ContentKind::mod && is_launcher_jar(file)) continue;
      const fs::path path = folder / entry.name;
      // Asked of the entry itself: a link put there since the listing is
      // passed over like any other link.
      const platform::NodeInfo info = platform::node_info(path);
      if (info.kind != platform::NodeKind::file) continue;

      const std::string key = content_key(kind, file);
      std::string sha1;
      if (auto cached = meta.hash_cache.find(key);
          cached != meta.hash_cache.end() && cached->second.size == info.size &&
          cached->second.mtime_ms == info.mtime_ms) {
        sha1 = cached->second.sha1;
      } else {
        sha1 = context(fmt::format("read {}", file), [&] { return sha1_of_file(path); });
        meta.hash_cache[key] = HashEntry{info.size, info.mtime_ms, sha1};
      }

      ContentEntry row{kind, file, !std::string_view(file).ends_with(kDisabledSuffix), info.size, std::move(sha1),
                       {}, {}, std::nullopt, std::nullopt, false};
      if (auto ref = meta.content.find(key); ref != meta.content.end()) {
        row.title = ref->second.title;
        row.version = ref->second.version_number;
        row.icon_url = ref->second.icon_url;
        row.project_id = ref->second.project_id;
      } else if (kind == ContentKind::mod) {
        Title t = jar_title(path, base);
        row.title = std::move(t.title);
        row.version = std::move(t.version);
      } else {
        row.title = pack_title(base);
      }
      row.frozen = std::find(meta.frozen.begin(), meta.frozen.end(), frozen_key(row.project_id, row.file)) !=
                   meta.frozen.end();
      rows.push_back(std::move(row));
    }
  }
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(text::to_lower(rows[i].title), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return text::compare_bytes(a.first, b.first) < 0; });
  std::vector<ContentEntry> sorted;
  sorted.reserve(rows.size());
  for (const auto& [lower, i] : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::vector<ContentEntry> list_content(instance::RecordLocks& locks, const fs::path& data_root, std::string_view id) {
  const fs::path folder = files::instance_dir(data_root, id);
  InstanceMeta meta = instance::read_instance_meta_locked(locks, data_root, id);
  const std::map<std::string, HashEntry> before = meta.hash_cache;
  std::vector<ContentEntry> rows = list_instance_content(folder, meta);
  std::map<std::string, HashEntry> fresh;
  for (const auto& [key, entry] : meta.hash_cache) {
    auto old = before.find(key);
    if (old == before.end() || !(old->second == entry)) fresh.emplace(key, entry);
  }
  if (!fresh.empty()) {
    instance::update_instance_meta(locks, data_root, id, [&](InstanceMeta& now) {
      for (const auto& [key, entry] : fresh) now.hash_cache[key] = entry;
    });
  }
  return rows;
}

void set_frozen_key(instance::RecordLocks& locks, const fs::path& data_root, std::string_view id,
                    const std::optional<std::string>& project_id, std::string_view file, bool frozen) {
  const std::string key = frozen_key(project_id, file);
  instance::update_instance_meta(locks, data_root, id, [&](InstanceMeta& meta) {
    std::erase(meta.frozen, key);
    if (frozen) meta.frozen.push_back(key);
  });
}

}  // namespace tw::content
