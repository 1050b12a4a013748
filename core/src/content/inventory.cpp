#include "content/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "content/cache_table.hpp"
#include "files/data_dir.hpp"
#include "files/record_file.hpp"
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
  if (meta.frozen.empty()) return false;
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

// The listing over a record it only reads; the hash cache entries it
// computed go to `fresh`, in list order. Given `titles`, the titles the last
// listing of this folder took are reused and these replace them.
std::vector<ContentEntry> list_rows(ModMetadataCache& cache, const fs::path& instance_dir, const InstanceMeta& meta,
                                    asio::thread_pool* pool, std::vector<std::pair<std::string, HashEntry>>& fresh,
                                    KnownTitles* titles = nullptr) {
  KnownTitles known_before;
  if (titles) known_before.swap(*titles);
  std::size_t known_at = 0;
  // The rows whose title is the jar's, with the name and stamp it was read at.
  struct JarTitled {
    std::size_t row;
    std::string name;
    JarStamp stamp;
  };
  std::vector<JarTitled> jar_titled;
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
    // Each entry asked of the folder it was listed in: the system walks the
    // whole path of a name again for every file otherwise.
    struct Dir {
      int fd;
      ~Dir() {
        if (fd >= 0) ::close(fd);
      }
    } dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const std::string key_prefix = std::string(kind_folder(kind)) + "/";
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
      const int got = dir.fd >= 0 ? ::fstatat(dir.fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                  : ::lstat(path.c_str(), &st);
      if (got != 0 || !S_ISREG(st.st_mode)) continue;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      const std::uint64_t mtime_ms = whole_ms(mtime_ns);

      // `content_key`, without a format per file.
      std::string key;
      key.reserve(key_prefix.size() + base.size());
      key.append(key_prefix).append(base);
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
        if (titles) jar_titled.push_back({rows.size(), entry.name.native(), wants.stamp});
        const auto same = [&](std::size_t at) {
          return at < known_before.size() && known_before[at].stamp == wants.stamp &&
                 known_before[at].name == entry.name.native();
        };
        if (same(known_at) || same(known_at + 1)) {
          if (!same(known_at)) ++known_at;
          const JarTitle& known = known_before[known_at++].title;
          if (known.title) {
            row.title = *known.title;
            row.version = known.version;
          }
        } else if (auto known = cached_jar_title_only(cache, path, wants.stamp)) {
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

  // A jar wanting both is read once, into a buffer a thread of the pass
  // keeps for its next jar: a fresh one would cost its pages every time.
  std::mutex spare_lock;
  std::vector<std::string> spare;
  async::run_spread(pool, async::spread_threads(), pending.size(), [&](std::size_t i) {
    Pending& p = pending[i];
    try {
      if (!p.key.empty() && p.title) {
        std::string scratch;
        {
          std::lock_guard hold(spare_lock);
          if (!spare.empty()) {
            scratch = std::move(spare.back());
            spare.pop_back();
          }
        }
        // Returned however the read ends.
        struct Give {
          std::mutex& lock;
          std::vector<std::string>& to;
          std::string& what;
          ~Give() {
            std::lock_guard hold(lock);
            to.push_back(std::move(what));
          }
        } give{spare_lock, spare, scratch};
        HashedJar read = context(fmt::format("read {}", rows[p.row].file),
                                 [&] { return hash_jar_with_title(cache, p.path, p.stamp, scratch); });
        p.sha1 = std::move(read.sha1);
        p.found = std::move(read.title);
        return;
      }
      if (!p.key.empty())
        p.sha1 = context(fmt::format("read {}", rows[p.row].file), [&] { return sha1_of_file(p.path); });
      // A jar that cannot be read has no title of its own, like one without metadata.
      if (p.title) p.found = cached_jar_title(cache, p.path, p.stamp);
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
      fresh.emplace_back(p.key, HashEntry{row.size, whole_ms(p.stamp.mtime_ns), p.sha1});
      row.sha1 = std::move(p.sha1);
    }
    if (p.found.title) {
      row.title = std::move(*p.found.title);
      row.version = std::move(p.found.version);
    }
  }

  if (titles) {
    titles->reserve(jar_titled.size());
    for (JarTitled& t : jar_titled) {
      const ContentEntry& row = rows[t.row];
      // A row titled by its file name shows the same as a jar without a title.
      const bool own = row.title != base_name(row.file) || !row.version.empty();
      titles->push_back({std::move(t.name), t.stamp, own ? JarTitle{row.title, row.version} : JarTitle{}});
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

std::vector<ContentEntry> list_instance_content(ModMetadataCache& cache, const fs::path& instance_dir,
                                                InstanceMeta& meta, asio::thread_pool* pool) {
  std::vector<std::pair<std::string, HashEntry>> fresh;
  std::vector<ContentEntry> rows = list_rows(cache, instance_dir, meta, pool, fresh);
  for (auto& [key, entry] : fresh) meta.hash_cache[key] = std::move(entry);
  return rows;
}

namespace {

// The records the last few listings parsed, each with the bytes it was
// parsed from: a listing whose record reads the same bytes again (the
// usual case: nothing changed since) takes it as it is instead of parsing
// the whole hash cache again. Compared byte for byte, so no change of the
// file, however made, goes unseen.
constexpr std::size_t kParsedRecordsKept = 4;

std::shared_ptr<const InstanceMeta> record_for_listing(ModMetadataCache::Table& memory, instance::RecordLocks& locks,
                                                       const fs::path& folder, std::string_view id) {
  std::string bytes;
  {
    // As `read_instance_meta_locked` reads it.
    auto held = locks.lock(id);
    try {
      bytes = files::read_record_file(folder / instance::kMetaFile);
    } catch (Error& e) {
      e.add_context(fmt::format("no {} in {}", instance::kMetaFile, text::path_text(folder)));
      throw;
    }
  }
  const fs::path path = folder / instance::kMetaFile;
  std::vector<ParsedRecord>& parsed = memory.parsed_records;
  {
    std::lock_guard hold(memory.listing_lock);
    for (const ParsedRecord& r : parsed)
      if (r.path == path && r.bytes == bytes) return r.meta;
  }
  auto meta = std::make_shared<const InstanceMeta>(record::read_json<InstanceMeta>(bytes));
  std::lock_guard hold(memory.listing_lock);
  std::erase_if(parsed, [&](const ParsedRecord& r) { return r.path == path; });
  if (parsed.size() >= kParsedRecordsKept) parsed.erase(parsed.begin());
  parsed.push_back({path, std::move(bytes), meta});
  return meta;
}

// The titles the last listings of a few instances took (`KnownTitles`).
KnownTitles take_titles(ModMetadataCache::Table& memory, const fs::path& folder) {
  std::lock_guard hold(memory.listing_lock);
  std::vector<FolderTitles>& folder_titles = memory.folder_titles;
  for (auto it = folder_titles.begin(); it != folder_titles.end(); ++it) {
    if (it->folder != folder) continue;
    KnownTitles out = std::move(it->titles);
    folder_titles.erase(it);
    return out;
  }
  return {};
}

void keep_titles(ModMetadataCache::Table& memory, const fs::path& folder, KnownTitles titles) {
  std::lock_guard hold(memory.listing_lock);
  std::vector<FolderTitles>& folder_titles = memory.folder_titles;
  std::erase_if(folder_titles, [&](const FolderTitles& f) { return f.folder == folder; });
  if (folder_titles.size() >= kParsedRecordsKept) folder_titles.erase(folder_titles.begin());
  folder_titles.push_back({folder, std::move(titles)});
}

}  // namespace

std::vector<ContentEntry> list_content(ModMetadataCache& cache, instance::RecordLocks& locks,
                                       const fs::path& data_root, std::string_view id, asio::thread_pool* pool) {
  const fs::path folder = files::instance_dir(data_root, id);
  const std::shared_ptr<const InstanceMeta> meta = record_for_listing(cache.table(), locks, folder, id);
  std::vector<std::pair<std::string, HashEntry>> fresh;
  KnownTitles titles = take_titles(cache.table(), folder);
  std::vector<ContentEntry> rows = list_rows(cache, folder, *meta, pool, fresh, &titles);
  keep_titles(cache.table(), folder, std::move(titles));
  if (!fresh.empty()) {
    instance::update_instance_meta(locks, data_root, id, [&](InstanceMeta& now) {
      for (const auto& [key, entry] : fresh) now.hash_cache[key] = entry;
    });
    // Parsed now, while reading the digests took far longer: the next
    // listing finds the record as written.
    (void)record_for_listing(cache.table(), locks, folder, id);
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
