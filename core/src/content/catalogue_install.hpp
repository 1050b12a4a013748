#pragma once
// Putting catalogue content into an instance: the wanted projects (or exact
// versions) resolved with their required dependencies, projects the record
// already holds left out (unless its file is gone under both names), one
// file per version downloaded with its SHA-512 checked into the folder of
// its kind, and a `ContentRef` recorded for each.
// The record is changed in memory; the caller writes it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "download/engine.hpp"
#include "instance/meta.hpp"
#include "content/content_installer.hpp"
#include "modrinth/client.hpp"
#include "report/progress.hpp"

namespace tw::content {

// What the record keeps of a catalogue file: its project, version and kind,
// and the project's title and icon when `project` is known (else
// `fallback_title`).
instance::ContentRef catalogue_ref(const modrinth::Version& version, const modrinth::Project* project,
                                   const std::string& fallback_title, instance::ContentKind kind);
// The project of `id` among `projects`, or none.
const modrinth::Project* find_project(const std::vector<modrinth::Project>& projects, std::string_view id);

// Refuses, before anything is fetched, a list of downloads whose declared
// sizes together exceed the free space of `target`'s disk less a margin
// (files::ensure_free_space, with `what` opening the sentence).
void ensure_room_for_downloads(const std::vector<download::DownloadItem>& items, const std::filesystem::path& target,
                               std::string_view what);

// Called with the record as planned (the new entries in it) and the keys of
// every entry the downloads are for (those equal to what the record held
// too) once before the first download, when there is one: a caller that
// saves it then leaves no placed file without its entry, whatever stops the
// work part-way.
using BeforeDownloads = std::function<asio::awaitable<void>(const instance::InstanceMeta& planned,
                                                            const std::vector<std::string>& keys)>;

// `wanted`: project ids or slugs, or "version:{id}". With `skip_unresolvable`
// each entry is resolved on its own and one that fails is returned instead of
// failing the call; without it any resolution failure fails the call. Failures
// after resolution ("Modrinth version {} has no files", "bad file name: {}",
// "{} has no sha512", `kSameFileName`, a folder or download failure) fail it in both modes,
// with files already downloaded left in place and kept in `meta`; the entry
// of each file whose download did not end well (told by the download
// itself, not by what is on disk under its name) is put back as it was. `progress` and `pool` must
// outlive the wait.
asio::awaitable<std::vector<std::string>> install_modrinth_content(
    modrinth::Catalogue catalogue, asio::thread_pool& pool, std::filesystem::path instance_dir,
    std::vector<std::string> wanted, instance::InstanceMeta& meta, report::JobProgress& progress,
    instance::ContentKind kind, bool skip_unresolvable, BeforeDownloads before_downloads = {});

// The content operations that other modules take through an interface,
// served by the catalogue at `api_base`.
class CatalogueContent : public ContentInstaller {
 public:
  CatalogueContent(std::string api_base, asio::thread_pool& pool) : api_base_(std::move(api_base)), pool_(pool) {}

  asio::awaitable<std::vector<std::string>> install_modrinth_content(
      http::HttpClient client, std::filesystem::path game_dir, instance::InstanceMeta& meta,
      std::vector<std::string> wanted, std::shared_ptr<report::JobProgress> progress,
      instance::ContentKind kind, bool skip_unresolvable) override;

  void remove_content_file(const std::filesystem::path& game_dir, instance::InstanceMeta& meta,
                           instance::ContentKind kind, std::string_view file_name) override;

 private:
  std::string api_base_;
  asio::thread_pool& pool_;
};

}  // namespace tw::content
