#include "content/catalogue_install.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "files/space_budget.hpp"
#include "content/content_files.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

constexpr unsigned kDownloadLimit = 16;

const modrinth::VersionFile& chosen_file(const modrinth::Version& version) {
  if (version.files.empty()) throw make_error("Modrinth version {} has no files", version.id);
  for (const auto& f : version.files)
    if (f.primary) return f;
  return version.files.front();
}

// Where the project's own type puts a file; the requested kind otherwise.
ContentKind placed_kind(const modrinth::Project* project, ContentKind requested) {
  if (project == nullptr) return requested;
  if (project->project_type == "mod") return ContentKind::mod;
  if (project->project_type == "shader") return ContentKind::shader;
  if (project->project_type == "resourcepack") return ContentKind::resourcepack;
  return requested;
}

bool is_sha1_hex(std::string_view s) {
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

instance::ContentRef catalogue_ref(const modrinth::Version& version, const modrinth::Project* project,
                                   const std::string& fallback_title, instance::ContentKind kind) {
  instance::ContentRef ref;
  ref.project_id = version.project_id;
  ref.version_id = version.id;
  ref.version_number = version.version_number;
  ref.title = project != nullptr ? project->title : fallback_title;
  if (project != nullptr) ref.icon_url = project->icon_url;
  ref.kind = kind;
  return ref;
}

const modrinth::Project* find_project(const std::vector<modrinth::Project>& projects, std::string_view id) {
  for (const auto& p : projects)
    if (p.id == id) return &p;
  return nullptr;
}

asio::awaitable<std::vector<std::string>> install_modrinth_content(
    modrinth::Catalogue catalogue, asio::thread_pool& pool, fs::path instance_dir, std::vector<std::string> wanted,
    instance::InstanceMeta& meta, report::JobProgress& progress, ContentKind kind, bool skip_unresolvable,
    BeforeDownloads before_downloads) {
  report::set_job_stage(progress, "Finding compatible versions");
  std::set<std::string> installed;
  for (const auto& [key, ref] : meta.content)
    if (content_file_present(instance_dir, key)) installed.insert(ref.project_id);

  std::vector<std::string> unresolved;
  std::vector<modrinth::Version> versions;
  if (!skip_unresolvable) {
    versions = co_await modrinth::resolve_required_versions(catalogue, wanted, kind, meta.minecraft, installed);
  } else {
    for (const auto& entry : wanted) {
      std::vector<std::string> one{entry};
      std::vector<modrinth::Version> found;
      try {
        found = co_await modrinth::resolve_required_versions(catalogue, std::move(one), kind, meta.minecraft,
                                                             installed);
      } catch (const Error&) {
        unresolved.push_back(entry);
        continue;
      }
      for (auto& v : found) versions.push_back(std::move(v));
    }
  }

  // Entries resolved one by one may each bring the same dependency.
  std::vector<modrinth::Version> kept;
  std::set<std::string> projects;
  for (auto& v : versions)
    if (projects.insert(v.project_id).second) kept.push_back(std::move(v));

  std::vector<modrinth::Project> records;
  if (!kept.empty()) {
    std::vector<std::string> ids;
    for (const auto& v : kept) ids.push_back(v.project_id);
    try {
      records = co_await modrinth::projects_by_ids(catalogue, std::move(ids));
    } catch (const Error&) {
      // Titles fall back to file names and kinds to the request.
      records.clear();
    }
  }

  // The entries as they were, for downloads that do not end well.
  const auto prior_content = meta.content;
  const auto prior_hashes = meta.hash_cache;
  std::vector<download::DownloadItem> items;
  // The catalogue's SHA-1 of each file, by content key: once the file is in
  // place it goes into the hash cache, so the next listing reads no file.
  struct Placed {
    std::string key;
    std::string sha1;  // lower case; empty when the catalogue gives none
    fs::path path;
    std::uint64_t size = 0;
  };
  std::vector<Placed> placed_files;
  std::set<std::string> added;  // keys of this call, whose files are not there yet
  for (const auto& version : kept) {
    const modrinth::VersionFile& file = chosen_file(version);
    check_file_name(file.filename);
    const auto sha512 = file.hashes.find("sha512");
    if (sha512 == file.hashes.end()) throw make_error("{} has no sha512", file.filename);
    const modrinth::Project* project = find_project(records, version.project_id);
    const ContentKind placed = placed_kind(project, kind);
    const std::string key = content_key(placed, file.filename);
    if (auto held = meta.content.find(key);
        held != meta.content.end() && held->second.project_id != version.project_id &&
        (added.contains(key) || content_file_present(instance_dir, key)))
      throw make_error(kSameFileName, held->second.project_id, version.project_id, key);
    const fs::path folder = instance_dir / kind_folder(placed);
    platform::create_directories(folder);
    items.push_back({.size = file.size,
                     .checksum = download::Checksum::sha512(sha512->second),
                     .url = file.url,
                     .path = folder / file.filename});
    meta.content[key] = catalogue_ref(version, project, file.filename, placed);
    const auto sha1 = file.hashes.find("sha1");
    placed_files.push_back({key, sha1 != file.hashes.end() ? text::ascii_lower(sha1->second) : std::string(),
                            folder / file.filename, file.size});
    added.insert(key);
    // A record of the same project whose file is gone names nothing now.
    for (auto it = meta.content.begin(); it != meta.content.end();) {
      if (it->first != key && it->second.project_id == version.project_id &&
          !content_file_present(instance_dir, it->first)) {
        meta.hash_cache.erase(it->first);
        it = meta.content.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A share or pack may declare more than the disk holds: refused before a
  // byte comes.
  ensure_room_for_downloads(items, instance_dir, "These files");

  report::set_job_stage(progress, "Downloading content");
  if (!items.empty()) {
    std::vector<download::ItemEnd> ends;
    std::exception_ptr failed;
    try {
      if (before_downloads) {
        std::vector<std::string> keys;
        for (const auto& f : placed_files) keys.push_back(f.key);
        co_await before_downloads(meta, keys);
      }
      co_await download::download_files(catalogue.client, pool, std::move(items), progress, kDownloadLimit, nullptr,
                                        &ends);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      // Whatever is on disk under a name whose download did not end well is
      // what was there before (a failed download never touches its target,
      // and another version may use the same file name): its entries go
      // back to what they were.
      ends.resize(placed_files.size(), download::ItemEnd::failed);
      for (std::size_t i = 0; i < placed_files.size(); ++i) {
        if (ends[i] != download::ItemEnd::failed) continue;
        const std::string& key = placed_files[i].key;
        if (auto was = prior_content.find(key); was != prior_content.end()) {
          meta.content[key] = was->second;
        } else {
          meta.content.erase(key);
        }
        if (auto was = prior_hashes.find(key); was != prior_hashes.end()) {
          meta.hash_cache[key] = was->second;
        } else {
          meta.hash_cache.erase(key);
        }
      }
      std::rethrow_exception(failed);
    }
    // Every file is in place and verified: what a listing would read of it.
    const auto found = co_await async::run_blocking(pool, [&placed_files] {
      std::vector<platform::NodeInfo> infos;
      for (const auto& f : placed_files) infos.push_back(platform::node_info(f.path));
      return infos;
    });
    for (std::size_t i = 0; i < placed_files.size(); ++i) {
      const Placed& f = placed_files[i];
      const platform::NodeInfo& info = found[i];
      if (info.kind != platform::NodeKind::file || info.size != f.size || !is_sha1_hex(f.sha1)) continue;
      meta.hash_cache[f.key] = instance::HashEntry{info.size, info.mtime_ms, f.sha1};
    }
  }
  co_return unresolved;
}

void ensure_room_for_downloads(const std::vector<download::DownloadItem>& items, const std::filesystem::path& target,
                               std::string_view what) {
  std::uint64_t declared = 0;
  for (const auto& item : items) {
    const std::uint64_t size = item.size.value_or(0);
    declared = size > UINT64_MAX - declared ? UINT64_MAX : declared + size;
  }
  files::ensure_free_space(declared, target, what);
}

asio::awaitable<std::vector<std::string>> CatalogueContent::install_modrinth_content(
    http::HttpClient client, fs::path game_dir, instance::InstanceMeta& meta, std::vector<std::string> wanted,
    std::shared_ptr<report::JobProgress> progress, ContentKind kind, bool skip_unresolvable) {
  modrinth::Catalogue catalogue{std::move(client), api_base_};
  co_return co_await content::install_modrinth_content(std::move(catalogue), pool_, std::move(game_dir),
                                                    std::move(wanted), meta, *progress, kind, skip_unresolvable);
}

void CatalogueContent::remove_content_file(const fs::path& game_dir, instance::InstanceMeta& meta, ContentKind kind,
                                           std::string_view file_name) {
  content::remove_content_file(game_dir, meta, kind, file_name);
}

}  // namespace tw::content
