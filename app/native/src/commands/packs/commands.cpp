#include "commands/packs/commands.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/install_services.hpp"
#include "app/jobs.hpp"
#include "importers/game_folder.hpp"
#include "importers/import_run.hpp"
#include "importers/other_launchers.hpp"
#include "importers/pack_file.hpp"
#include "importers/records.hpp"
#include "instance/patch.hpp"
#include "commands/packs/export.hpp"

namespace tw::app {
namespace {

// Each inspection only reads other programs' files.

std::vector<importers::ImportInspection> import_sources() { return importers::find_other_launchers(); }

importers::ImportInspection inspect_import(files::PagePath path) { return importers::inspect_game_folder(path.native()); }

// A dropped path may be a folder: the page cannot tell, so the launcher
// answers it as the folder inspection does, with the kind "folder".
importers::ImportInspection inspect_file(files::PagePath path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return importers::inspect_game_folder(path.native());
  return importers::open_pack_file(path);
}

// Always a new instance, so no game is waited for: the job only reads the
// source and writes below a folder it reserves itself. A name left blank by
// the labels' rule is refused as the creation refuses it, before any job.
Job<importers::ImportDone> import_instance(CommandContext ctx, files::PagePath from, std::string launcher,
                            importers::ImportOptions options) {
  if (instance::instance_name_text(options.name).empty()) throw Error(std::string(instance::kNameMissing));
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  std::string label = fmt::format("Importing {}", options.name);
  return spawn_job(state.jobs, app, std::move(label), [&](std::shared_ptr<JobProgress> progress) {
    return importers::import_instance_task(from.native(), std::move(launcher), std::move(options), state.data_root,
                                           install_services(ctx), state.record_locks, state.mod_metadata,
                                           std::move(progress));
  });
}

}  // namespace

void register_pack_commands(CommandTable& table) {
  table.add({
      blocking_command<&import_sources>("import_sources", {}),
      blocking_command<&inspect_import>("inspect_import", {"path"}),
      blocking_command<&inspect_file>("inspect_file", {"path"}),
      async_command<&import_instance>("import_instance", {"from", "launcher", "options"}),
      async_command<&export_instance>("export_instance", {"id", "options", "path"}),
  });
}

}  // namespace tw::app
