#include "commands/packs/commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/install_services.hpp"
#include "app/jobs.hpp"
#include "async/runtime.hpp"
#include "importers/game_folder.hpp"
#include "importers/import_run.hpp"
#include "importers/other_launchers.hpp"
#include "importers/pack_file.hpp"
#include "importers/records.hpp"
#include "commands/packs/export.hpp"

namespace tw::app {
namespace {

// Each inspection only reads other programs' files, on the blocking pool.
// The work is named before it is awaited: g++ 12 destroys a temporary lambda
// inside co_await twice.

asio::awaitable<std::vector<importers::ImportInspection>> import_sources(const AppHandle& app) {
  auto find = [] { return importers::find_other_launchers(); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(find));
}

asio::awaitable<importers::ImportInspection> inspect_import(const AppHandle& app, std::string path) {
  auto inspect = [path = std::move(path)] { return importers::inspect_game_folder(path); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(inspect));
}

asio::awaitable<importers::ImportInspection> inspect_file(const AppHandle& app, std::string path) {
  auto inspect = [path = std::move(path)] { return importers::open_pack_file(path); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(inspect));
}

// Always a new instance, so no game is waited for: the job only reads the
// source and writes below a folder it reserves itself.
std::string import_instance(const AppHandle& app, App& state, std::string from, std::string launcher,
                            importers::ImportOptions options) {
  std::string label = fmt::format("Importing {}", options.name);
  return spawn_job(app, std::move(label), [&](std::shared_ptr<JobProgress> progress) {
    return importers::import_instance_task(std::move(from), std::move(launcher), std::move(options), state.data_root,
                                           install_services(state, app), state.record_locks, std::move(progress));
  });
}

}  // namespace

void register_pack_commands(CommandTable& table) {
  table.add({
      async_command<&import_sources>("import_sources", {"app"}),
      async_command<&inspect_import>("inspect_import", {"app", "path"}),
      async_command<&inspect_file>("inspect_file", {"app", "path"}),
      async_command<&import_instance>("import_instance", {"app", "state", "from", "launcher", "options"}),
      async_command<&export_instance>("export_instance", {"app", "state", "id", "options", "path"}),
  });
}

}  // namespace tw::app
