#include "setup/create.hpp"

#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/await.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "client/sync.hpp"
#include "content/catalogue_install.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "importers/mod_matching.hpp"
#include "instance/launch_description.hpp"
#include "instance/patch.hpp"
#include "modrinth/client.hpp"
#include "packs/pack_format.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

// The kind of the pack file a new instance is made from.
constexpr formats::PackKind kModpackKind = formats::PackKind::mrpack;

std::string preset_word(const NewInstanceSource& source) {
  if (std::holds_alternative<Optimized>(source)) return "optimized";
  if (std::holds_alternative<Blank>(source)) return "blank";
  return "import";
}

// A later local jar of the same name replaces an earlier one.
void copy_local_mods(const fs::path& folder, const std::vector<fs::path>& jars) {
  for (const auto& jar : jars) {
    if (!jar.has_filename()) throw Error("local mod without file name");
    const fs::path mods = folder / "mods";
    platform::create_directories(mods);
    tw::context("copy " + text::path_text(jar),
                [&] { platform::copy_regular_file(jar, mods / jar.filename()); });
  }
}

// Only the folder's jars whose SHA-1 the catalogue knows are installed, as
// the catalogue's build for the instance's version; no jar is copied. The
// names of the unknown ones, then the known projects with no build, are
// returned.
asio::awaitable<std::vector<std::string>> match_mods_folder(const fs::path& source, const fs::path& folder,
                                                            instance::InstanceMeta& meta,
                                                            const modrinth::Catalogue& catalogue,
                                                            asio::thread_pool& pool, report::JobProgress& progress) {
  report::set_job_stage(progress, "Matching mods with Modrinth");
  auto hash = [&source] {
    const auto listed =
        tw::context("read " + text::path_text(source), [&] { return importers::list_folder_jars(source); });
    std::vector<fs::path> jars;
    for (const auto& jar : listed) jars.push_back(jar.path);
    return importers::hash_jars(jars);
  };
  const importers::JarsBySha1 by_hash = co_await async::run_blocking(pool, std::move(hash));
  importers::CatalogueMatch matched = co_await importers::match_with_catalogue(catalogue, by_hash);
  std::vector<std::string> unmatched;
  for (const auto& jar : matched.unknown) unmatched.push_back(text::path_text(jar.filename()));
  auto unresolved = co_await content::install_modrinth_content(catalogue, pool, folder, std::move(matched.projects), meta,
                                                            progress, instance::ContentKind::mod, true);
  for (auto& id : unresolved) unmatched.push_back(std::move(id));
  co_return unmatched;
}

asio::awaitable<BuiltInstance> fill_instance(NewInstanceRequest request, fs::path data_dir, fs::path folder,
                                             std::string id, const packs::PackCreation* pack,
                                             http::HttpClient client, const version::InstallServices& services,
                                             std::shared_ptr<report::JobProgress> progress) {
  const instance::InstanceSpec spec = co_await version::install_version_files(
      services, data_dir, folder, request.minecraft, std::nullopt, std::nullopt, *progress);
  BuiltInstance built;
  built.meta = instance::new_instance_meta(id, request.name, spec.minecraft, spec.fabric_loader,
                                           preset_word(request.source), request.memory_mb, std::nullopt);
  modrinth::Catalogue catalogue{client, services.endpoints.modrinth};
  if (std::holds_alternative<Optimized>(request.source)) {
    std::vector<std::string> preset(std::begin(kOptimizedProjects), std::end(kOptimizedProjects));
    built.report.skipped = co_await content::install_modrinth_content(
        catalogue, *services.blocking, folder, std::move(preset), built.meta, *progress, instance::ContentKind::mod,
        true);
  } else if (std::holds_alternative<Modpack>(request.source)) {
    built.report.skipped =
        co_await pack->install(folder, spec, built.meta, client, catalogue, *services.blocking, *progress);
  } else if (const auto* mods_folder = std::get_if<ModsFolder>(&request.source)) {
    built.report.unmatched_files =
        co_await match_mods_folder(mods_folder->folder, folder, built.meta, catalogue, *services.blocking, *progress);
  }
  if (!request.extra_projects.empty()) {
    auto skipped = co_await content::install_modrinth_content(catalogue, *services.blocking, folder,
                                                           request.extra_projects, built.meta, *progress,
                                                           instance::ContentKind::mod, true);
    for (auto& s : skipped) built.report.skipped.push_back(std::move(s));
  }
  auto finish = [&] {
    copy_local_mods(folder, request.local_mods);
    instance::write_instance_meta(folder, built.meta);
    files::finish_instance_dir(folder);
  };
  co_await async::run_blocking(*services.blocking, finish);
  co_return built;
}

}  // namespace

asio::awaitable<BuiltInstance> build_new_instance(NewInstanceRequest request, fs::path data_dir,
                                                  version::InstallServices services,
                                                  std::shared_ptr<report::JobProgress> progress) {
  if (!services.client) throw Error("the instance builder needs the HTTP client");
  http::HttpClient client = *services.client;
  // Whoever named it (the page, a pack's title, a share), the record gets a
  // name without control characters and within the field's length.
  request.name = instance::instance_name_text(request.name);
  if (request.name.empty()) throw Error(std::string(instance::kNameMissing));
  // A pack decides the game version, and one that needs more than Fabric is
  // refused before any folder exists. Its kind's object opens it and reads
  // its manifest once, here; the install takes the rest from the same open
  // file.
  std::unique_ptr<packs::PackCreation> pack;
  if (const auto* modpack = std::get_if<Modpack>(&request.source)) {
    auto open = [file = modpack->file] { return packs::pack_format(kModpackKind).open_for_creation(file); };
    pack = co_await async::run_blocking(*services.blocking, std::move(open));
    request.minecraft = pack->minecraft();
  }
  // The id and its folder are taken in one step, so a build running beside
  // this one can never pick the same folder, and the clean-up below only ever
  // removes what this build made.
  auto reserve = [&] { return files::reserve_instance_dir(data_dir, request.name); };
  const std::string id = co_await async::run_blocking(*services.blocking, reserve);
  const fs::path folder = files::instance_dir(data_dir, id);
  bool failed = false;
  std::exception_ptr error;
  BuiltInstance built;
  try {
    built = co_await fill_instance(std::move(request), data_dir, folder, id, pack.get(), client, services, progress);
  } catch (...) {
    failed = true;
    error = std::current_exception();
  }
  if (failed) {
    auto remove = [folder] { platform::remove_tree(folder); };
    co_await async::run_blocking(*services.blocking, remove);
    std::rethrow_exception(error);
  }
  co_return built;
}

asio::awaitable<InstanceCreated> create_instance_task(NewInstanceRequest request, std::vector<client::ClientJar> jars,
                                                      fs::path data_dir, version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress) {
  const auto jar = client::bundled_client_jar(jars, request.minecraft);
  if (jar && !std::holds_alternative<Modpack>(request.source)) {
    request.local_mods = {*jar};
    request.extra_projects = {std::string(client::kFabricApiSlug)};
  }
  BuiltInstance built =
      co_await build_new_instance(std::move(request), std::move(data_dir), std::move(services), std::move(progress));
  co_return InstanceCreated{built.meta.id, std::move(built.report)};
}

}  // namespace tw::setup
