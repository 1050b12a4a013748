/*
 * Installs a catalogue modpack by fetching its file, building an instance from it and deleting the
 * file. A failed fetch leaves before the build starts; after that, success and failure both pass
 * through the deletion.
 */
#include "setup/modpack_install.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "modrinth/install.hpp"

namespace tw::setup {

asio::awaitable<InstanceCreated> install_modpack_task(modrinth::Catalogue catalogue, std::string project_id,
                                                      std::string title, std::uint32_t memory_mb,
                                                      std::filesystem::path data_dir,
                                                      version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress) {
  modrinth::FetchedModpack pack =
      co_await modrinth::fetch_modpack_file(std::move(catalogue), *services.blocking, std::move(project_id), data_dir,
                                            *progress);
  NewInstanceRequest request;
  // The path is copied, not moved, since the deletion below still needs it.
  request.source = Modpack{pack.pack_file};
  request.name = std::move(title);
  // `build_new_instance` replaces this with the version the pack's own manifest gives.
  request.minecraft = std::move(pack.minecraft);
  request.memory_mb = memory_mb;
  std::exception_ptr failure;
  InstanceCreated created;
  try {
    BuiltInstance built = co_await build_new_instance(std::move(request), std::move(data_dir), std::move(services),
                                                      std::move(progress));
    created = InstanceCreated{built.meta.id, std::move(built.report)};
  } catch (...) {
    // Held back so that the file is removed before the error goes on.
    failure = std::current_exception();
  }
  // With an error code the removal does not throw, so a file that cannot be deleted neither fails
  // a finished install nor hides the build's error.
  std::error_code ignored;
  std::filesystem::remove(pack.pack_file, ignored);
  if (failure) std::rethrow_exception(failure);
  co_return created;
}

}  // namespace tw::setup
