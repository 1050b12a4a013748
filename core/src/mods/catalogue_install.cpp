/*
 * Installs catalogue projects into an instance in stages: resolve versions, keep one per project,
 * look up project records, plan the downloads, check disk space, then download. Planning turns
 * each version into a download item and an entry in meta.content, so the caller's meta changes in
 * memory while the files are still to come. Nothing here saves meta; that is left to the caller.
 * The CatalogueContent methods forward to the free functions, supplying their own pool and API
 * base.
 */
#include "mods/catalogue_install.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "download/engine.hpp"
#include "files/space_budget.hpp"
#include "mods/content_files.hpp"
#include "platform/fs.hpp"

namespace tw::mods {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

constexpr unsigned kDownloadLimit = 16;

// The first file marked primary wins, otherwise the first in the list. The result refers into
// version, which must outlive it.
const modrinth::VersionFile& chosen_file(const modrinth::Version& version) {
  if (version.files.empty()) throw make_error("Modrinth version {} has no files", version.id);
  for (const auto& f : version.files)
    if (f.primary) return f;
  return version.files.front();
}

// Where the project's own type puts a file; the requested kind otherwise.
ContentKind placed_kind(const modrinth::Project* project, ContentKind requested) {
  // Null means that no project record was found for the version, for instance because the lookup
  // failed.
  if (project == nullptr) return requested;
  if (project->project_type == "mod") return ContentKind::mod;
  if (project->project_type == "shader") return ContentKind::shader;
  if (project->project_type == "resourcepack") return ContentKind::resourcepack;
  // Any other type, such as "datapack", stays with the kind the caller asked for.
  return requested;
}

}  // namespace

asio::awaitable<std::vector<std::string>> install_modrinth_content(
    modrinth::Catalogue catalogue, asio::thread_pool& pool, fs::path instance_dir, std::vector<std::string> wanted,
    instance::InstanceMeta& meta, report::JobProgress& progress, ContentKind kind, bool skip_unresolvable) {
  report::set_job_stage(progress, "Finding compatible versions");
  // Project ids already recorded in meta go to the resolver along with the wanted entries.
  std::set<std::string> installed;
  for (const auto& [key, ref] : meta.content) installed.insert(ref.project_id);

  std::vector<std::string> unresolved;
  std::vector<modrinth::Version> versions;
  if (!skip_unresolvable) {
    // Resolved as one batch: a single failure throws out of the whole install before anything is
    // planned.
    versions = co_await modrinth::resolve_required_versions(catalogue, wanted, kind, meta.minecraft, installed);
  } else {
    // Resolved one at a time, so that a failure costs only its own entry, which is returned to the
    // caller as unresolved.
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
  // insert reports true only for a project's first appearance, so the earliest version is kept. If
  // A brings A and P, and B brings B and P, the result is A, P, B.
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

  std::vector<download::DownloadItem> items;
  for (const auto& version : kept) {
    const modrinth::VersionFile& file = chosen_file(version);
    // The name comes from the catalogue and becomes part of a path below, so it is checked before
    // any use.
    check_file_name(file.filename);
    const auto sha512 = file.hashes.find("sha512");
    if (sha512 == file.hashes.end()) throw make_error("{} has no sha512", file.filename);
    const modrinth::Project* project = nullptr;
    for (const auto& p : records)
      if (p.id == version.project_id) project = &p;
    const ContentKind placed = placed_kind(project, kind);
    // Two projects saved under one name would overwrite each other's file and
    // leave the record naming the wrong one.
    const std::string key = content_key(placed, file.filename);
    // An entry held by the same project may be replaced, which lets a project be installed again
    // over itself. Since the loop records each file in meta as it goes, this also catches clashes
    // between two files of the same batch.
    if (auto held = meta.content.find(key); held != meta.content.end() && held->second.project_id != version.project_id)
      throw make_error("{} and {} both install {}", held->second.project_id, version.project_id, key);
    const fs::path folder = instance_dir / kind_folder(placed);
    platform::create_directories(folder);
    items.push_back({.size = file.size,
                     .checksum = download::Checksum::sha512(sha512->second),
                     .url = file.url,
                     .path = folder / file.filename});
    instance::ContentRef ref;
    ref.project_id = version.project_id;
    ref.version_id = version.id;
    ref.version_number = version.version_number;
    ref.title = project != nullptr ? project->title : file.filename;
    if (project != nullptr) ref.icon_url = project->icon_url;
    ref.kind = placed;
    meta.content[key] = std::move(ref);
  }

  // A share or pack may declare more than the disk holds: refused before a
  // byte comes.
  ensure_room_for_downloads(items, instance_dir, "These files");

  report::set_job_stage(progress, "Downloading content");
  if (!items.empty())
    co_await download::download_files(catalogue.client, pool, std::move(items), progress, kDownloadLimit);
  co_return unresolved;
}

void ensure_room_for_downloads(const std::vector<download::DownloadItem>& items, const std::filesystem::path& target,
                               std::string_view what) {
  std::uint64_t declared = 0;
  for (const auto& item : items) {
    const std::uint64_t size = item.size.value_or(0);
    // The sum sticks at the maximum instead of wrapping. With declared at UINT64_MAX - 5 and a
    // size of 10, 10 > 5 gives UINT64_MAX, where plain addition would give 4 and pass as tiny. A
    // file without a size counts as 0.
    declared = size > UINT64_MAX - declared ? UINT64_MAX : declared + size;
  }
  files::ensure_free_space(declared, target, what);
}

asio::awaitable<std::vector<std::string>> CatalogueContent::install_modrinth_content(
    http::HttpClient client, fs::path game_dir, instance::InstanceMeta& meta, std::vector<std::string> wanted,
    std::shared_ptr<report::JobProgress> progress, ContentKind kind, bool skip_unresolvable) {
  modrinth::Catalogue catalogue{std::move(client), api_base_};
  // The mods:: qualifier selects the free function over this member. This coroutine's frame holds
  // the shared progress pointer, so the reference passed on stays valid until the install ends;
  // meta is the caller's and must live as long.
  co_return co_await mods::install_modrinth_content(std::move(catalogue), pool_, std::move(game_dir),
                                                    std::move(wanted), meta, *progress, kind, skip_unresolvable);
}

void CatalogueContent::remove_content_file(const fs::path& game_dir, instance::InstanceMeta& meta, ContentKind kind,
                                           std::string_view file_name) {
  // Without the qualifier this would call itself for ever.
  mods::remove_content_file(game_dir, meta, kind, file_name);
}

}  // namespace tw::mods
