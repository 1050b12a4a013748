#include "content/inventory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <fmt/format.h>

#include "async/spread.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "content/content_files.hpp"
#include "content/folder_views.hpp"
#include "content/mod_metadata.hpp"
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

// The hash cache's times: whole milliseconds, 0 before 1970.
std::uint64_t whole_ms(std::int64_t ns) { return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000); }

std::string pack_title(std::string_view base) {
  while (base.ends_with(".zip")) base.remove_suffix(4);
  return std::string(base);
}

}  // namespace

std::string frozen_key(const std::optional<std::string>& project_id, std::string_view file) {
  return project_id ? *project_id : std::string(frozen_name_key(file));
}

namespace {

bool is_frozen(const InstanceMeta& meta, const ContentEntry& row) {
  return std::find(meta.frozen.begin(), meta.frozen.end(), frozen_key(row.project_id, row.file)) != meta.frozen.end();
}

// The row of a folder in `resourcepacks` or `shaderpacks` when it is a pack
// the game loads: its size is that of everything inside, and it has no
// digest (nothing to look up in the catalogue), so the hash cache is not
// touched.
ContentEntry folder_pack_row(ContentKind kind, const std::string& file, const fs::path& path,
                             const InstanceMeta& meta) {
  const std::string_view base = base_name(file);
  ContentEntry row{kind, file, !std::string_view(file).ends_with(kDisabledSuffix),
                   folder_size(path), {}, pack_title(base), {}, std::nullopt, std::nullopt, false};
  if (auto ref = meta.content.find(content_key(kind, file)); ref != meta.content.end()) {
    row.title = ref->second.title;
    row.version = ref->second.version_number;
    row.icon_url = ref->second.icon_url;
    row.project_id = ref->second.project_id;
  }
  row.frozen = is_frozen(meta, row);
  return row;
}

// The listing; the keys of `meta.hash_cache` it set go to `refreshed` when given.
std::vector<ContentEntry> list_rows(const fs::path& instance_dir, InstanceMeta& meta, asio::thread_pool* pool,
                                    std::vector<std::string>* refreshed) {
  // What a row still needs from its file: the digest, the jar's title, or
  // both; read in parallel once every row is known.
  struct Pending {
    std::size_t row = 0;
    fs::path path;
    JarStamp stamp;
    std::string key;  // of the hash cache; empty when the digest is known
    bool title = false;
    std::string sha1;
    JarTitle found;
    std::exception_ptr failed;
  };
  std::vector<ContentEntry> rows;
  std::vector<Pending> pending;
  for (const ContentKind kind : kKinds) {
    const fs::path folder = instance_dir / kind_folder(kind);
    const std::string prefix = folder.native() + "/";
    std::vector<platform::DirEntry> entries;
    try {
      entries = platform::list_readable_entries(folder);
    } catch (const Error&) {
      continue;
    }
    rows.reserve(rows.size() + entries.size());
    for (const auto& entry : entries) {
      const std::string file = text::lossy_utf8(entry.name.native());
      // As bytes: a warm listing needs the path only for the system and the
      // cache, and building a path object per file costs more than either.
      std::string path = prefix + entry.name.native();
      if (!is_content_entry(kind, path, file, entry.kind)) continue;
      if (entry.kind == platform::NodeKind::directory) {
        rows.push_back(folder_pack_row(kind, file, fs::path(path), meta));
        continue;
      }
      const std::string_view base = base_name(file);
      // Asked of the entry itself: a link put there since the listing is
      // passed over like any other link.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      const std::uint64_t mtime_ms = whole_ms(mtime_ns);

      const std::string key = content_key(kind, file);
      Pending wants{rows.size(), {}, JarStamp{size, mtime_ns}, {}, false, {}, {}, nullptr};
      ContentEntry row{kind, file, !std::string_view(file).ends_with(kDisabledSuffix), size, {},
                       {}, {}, std::nullopt, std::nullopt, false};
      if (auto cached = meta.hash_cache.find(key);
          cached != meta.hash_cache.end() && cached->second.size == size && cached->second.mtime_ms == mtime_ms) {
        row.sha1 = cached->second.sha1;
      } else {
        wants.key = key;
      }
      if (auto ref = meta.content.find(key); ref != meta.content.end()) {
        row.title = ref->second.title;
        row.version = ref->second.version_number;
        row.icon_url = ref->second.icon_url;
        row.project_id = ref->second.project_id;
      } else if (kind == ContentKind::mod) {
        // The jar's own title until it is read: its file name.
        row.title = std::string(base);
        if (auto known = cached_jar_title_only(path, wants.stamp)) {
          if (known->title) {
            row.title = std::move(*known->title);
            row.version = std::move(known->version);
          }
        } else {
          wants.title = true;
        }
      } else {
        row.title = pack_title(base);
      }
      row.frozen = is_frozen(meta, row);
      if (!wants.key.empty() || wants.title) {
        wants.path = fs::path(std::move(path));
        pending.push_back(std::move(wants));
      }
      rows.push_back(std::move(row));
    }
  }

  async::run_spread(pool, async::spread_threads(), pending.size(), [&pending, &rows](std::size_t i) {
    Pending& p = pending[i];
    try {
      if (!p.key.empty())
        p.sha1 = context(fmt::format("read {}", rows[p.row].file), [&] { return sha1_of_file(p.path); });
      // A jar that cannot be read has no title of its own, like one without metadata.
      if (p.title) p.found = cached_jar_title(p.path, p.stamp);
    } catch (...) {
      p.failed = std::current_exception();
    }
  });
  // In list order: the first file that failed fails the listing, with the
  // digests of the files before it kept.
  for (Pending& p : pending) {
    if (p.failed) std::rethrow_exception(p.failed);
    ContentEntry& row = rows[p.row];
    if (!p.key.empty()) {
      meta.hash_cache[p.key] = HashEntry{row.size, whole_ms(p.stamp.mtime_ns), p.sha1};
      if (refreshed) refreshed->push_back(p.key);
      row.sha1 = std::move(p.sha1);
    }
    if (p.found.title) {
      row.title = std::move(*p.found.title);
      row.version = std::move(p.found.version);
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

}  // namespace

std::vector<ContentEntry> list_instance_content(const fs::path& instance_dir, InstanceMeta& meta,
                                                asio::thread_pool* pool) {
  return list_rows(instance_dir, meta, pool, nullptr);
}

std::vector<ContentEntry> list_content(instance::RecordLocks& locks, const fs::path& data_root, std::string_view id,
                                       asio::thread_pool* pool) {
  const fs::path folder = files::instance_dir(data_root, id);
  InstanceMeta meta = instance::read_instance_meta_locked(locks, data_root, id);
  std::vector<std::string> refreshed;
  std::vector<ContentEntry> rows = list_rows(folder, meta, pool, &refreshed);
  std::map<std::string, HashEntry> fresh;
  for (const std::string& key : refreshed) fresh.insert_or_assign(key, meta.hash_cache.at(key));
  if (!fresh.empty()) {
    instance::update_instance_meta(locks, data_root, id, [&](InstanceMeta& now) {
      for (const auto& [key, entry] : fresh) now.hash_cache[key] = entry;
    });
  }
  return rows;
}

void set_frozen_key(instance::RecordLocks& locks, const fs::path& data_root, std::string_view id,
                    const std::optional<std::string>& project_id, std::string_view file, bool frozen) {
  check_file_name(file);
  const std::string key = frozen_key(project_id, file);
  instance::update_instance_meta(locks, data_root, id, [&](InstanceMeta& meta) {
    std::erase(meta.frozen, key);
    if (frozen) meta.frozen.push_back(key);
  });
}

}  // namespace tw::content
