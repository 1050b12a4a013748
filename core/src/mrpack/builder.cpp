/*
 * Creates a new instance on disk: build_new_instance rejects unsupported sources, reserves an id
 * with its folder, and lets fill_instance do the work. That installs the game version, then the
 * preset and extra projects, then copies local jars and writes the metadata last. Blocking file
 * work goes to the services' pool. If filling fails, the reserved folder is removed and the
 * original error is thrown on.
 */
#include "mrpack/builder.hpp"

#include <system_error>
#include <utility>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "mods/catalogue_install.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

// g++ 12 at -O2 pairs asio's coroutine frame operator new and delete wrongly
// in these coroutines and warns about its own pairing (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tw::mrpack {
namespace {

namespace fs = std::filesystem;

std::string preset_word(const NewInstanceSource& source) {
  if (std::holds_alternative<Optimized>(source)) return "optimized";
  if (std::holds_alternative<Blank>(source)) return "blank";
  return "import";
}

// A later local jar of the same name replaces an earlier one.
void copy_local_mods(const fs::path& folder, const std::vector<fs::path>& jars) {
  for (const auto& jar : jars) {
    // A path ending in a slash has no file name, and the target inside mods could not be named.
    if (!jar.has_filename()) throw Error("local mod without file name");
    const fs::path mods = folder / "mods";
    // Made inside the loop, so an instance without local jars gets no mods folder from here.
    platform::create_directories(mods);
    tw::context("copy " + text::path_text(jar),
                [&] { platform::copy_regular_file(jar, mods / jar.filename()); });
  }
}

// services is only a reference; it stays valid because build_new_instance holds its own copy and
// awaits this coroutine to the end.
asio::awaitable<BuiltInstance> fill_instance(NewInstanceRequest request, fs::path data_dir, fs::path folder,
                                             std::string id, http::HttpClient client,
                                             const version::InstallServices& services,
                                             std::shared_ptr<report::JobProgress> progress) {
  const instance::InstanceSpec spec = co_await version::install_version_files(
      services, data_dir, folder, request.minecraft, std::nullopt, std::nullopt, *progress);
  BuiltInstance built;
  // The metadata must exist before the installs below, since they record their files in
  // built.meta.
  built.meta = instance::new_instance_meta(id, request.name, spec.minecraft, spec.fabric_loader,
                                           preset_word(request.source), request.memory_mb, std::nullopt);
  modrinth::Catalogue catalogue{client, services.endpoints.modrinth};
  if (std::holds_alternative<Optimized>(request.source)) {
    std::vector<std::string> preset(std::begin(kOptimizedProjects), std::end(kOptimizedProjects));
    // The final true makes projects that do not resolve come back as a list, so one of them does
    // not fail the build.
    built.report.skipped = co_await mods::install_modrinth_content(
        catalogue, *services.blocking, folder, std::move(preset), built.meta, *progress, instance::ContentKind::mod,
        true);
  }
  if (!request.extra_projects.empty()) {
    // Runs after the preset on the same metadata, so projects the preset installed are already
    // known to the resolver. The skipped entries are appended to those of the preset.
    auto skipped = co_await mods::install_modrinth_content(catalogue, *services.blocking, folder,
                                                           request.extra_projects, built.meta, *progress,
                                                           instance::ContentKind::mod, true);
    for (auto& s : skipped) built.report.skipped.push_back(std::move(s));
  }
  auto finish = [&] {
    copy_local_mods(folder, request.local_mods);
    // Written after the jars, so a failed copy leaves no metadata behind, and after the installs,
    // so it lists their content.
    instance::write_instance_meta(folder, built.meta);
  };
  co_await async::run_blocking(*services.blocking, finish);
  co_return built;
}

}  // namespace

asio::awaitable<BuiltInstance> build_new_instance(NewInstanceRequest request, fs::path data_dir,
                                                  version::InstallServices services,
                                                  std::shared_ptr<report::JobProgress> progress) {
  // Unsupported sources are turned away before a folder is reserved, so there is nothing to clean
  // up.
  if (std::holds_alternative<Modpack>(request.source))
    throw Error("Creating an instance from a modpack file is not supported yet.");
  if (std::holds_alternative<ModsFolder>(request.source))
    throw Error("Creating an instance from a mods folder is not supported yet.");

  if (!services.client) throw Error("the instance builder needs the HTTP client");
  http::HttpClient client = *services.client;
  // The id and its folder are taken in one step, so a build running beside
  // this one can never pick the same folder, and the clean-up below only ever
  // removes what this build made.
  auto reserve = [&] { return files::reserve_instance_dir(data_dir, request.name); };
  // This stands outside the try below: if reserving fails, there is no folder of this build to
  // remove.
  const std::string id = co_await async::run_blocking(*services.blocking, reserve);
  const fs::path folder = files::instance_dir(data_dir, id);
  // C++ does not allow co_await inside a catch handler, so the exception is stored there and the
  // clean-up is awaited afterwards.
  bool failed = false;
  std::exception_ptr error;
  BuiltInstance built;
  try {
    // The request can be moved away here, since the reservation has already used its name.
    built = co_await fill_instance(std::move(request), data_dir, folder, id, client, services, progress);
  } catch (...) {
    failed = true;
    error = std::current_exception();
  }
  if (failed) {
    auto remove = [folder] {
      // A failed removal is ignored so that the caller sees why the build failed, not why the
      // clean-up did.
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    };
    co_await async::run_blocking(*services.blocking, remove);
    std::rethrow_exception(error);
  }
  co_return built;
}

}  // namespace tw::mrpack
