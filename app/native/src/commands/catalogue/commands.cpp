/*
 * Answers the page's catalogue searches and starts its modpack and data pack installs. Each
 * command gets its client and address from catalogue_of, which throws when the HTTP client is
 * absent. Searches await the modrinth module and return its result, while installs gather what
 * they need from the App, then hand a task to spawn_job and return the job.
 */
#include "commands/catalogue/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/install_services.hpp"
#include "app/jobs.hpp"
#include "async/runtime.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/game_files.hpp"
#include "modrinth/install.hpp"
#include "modrinth/project_versions.hpp"
#include "modrinth/search.hpp"
#include "setup/modpack_install.hpp"

namespace tw::app {
namespace {

using modrinth::SearchResult;

// Takes its strings by value, so they live in the coroutine's frame while the request is under
// way. The kind arrives here already as a ContentKind, whereas browse_search below passes the
// page's text on as it is.
asio::awaitable<SearchResult> search(CommandContext ctx, std::string query, instance::ContentKind kind,
                                     std::string minecraft, std::string sort, std::uint32_t offset) {
  co_return co_await modrinth::search_content(catalogue_of(ctx.state), std::move(query), kind, std::move(minecraft),
                                              std::move(sort), offset);
}

asio::awaitable<SearchResult> browse_search(CommandContext ctx, std::string query, std::string kind,
                                            std::string minecraft, std::string sort, std::uint32_t offset) {
  co_return co_await modrinth::browse_search(catalogue_of(ctx.state), std::move(query), std::move(kind),
                                             std::move(minecraft), std::move(sort), offset);
}

asio::awaitable<SearchResult> search_modpacks(CommandContext ctx, std::string query, std::uint32_t offset) {
  co_return co_await modrinth::search_modpacks(catalogue_of(ctx.state), std::move(query), offset);
}

asio::awaitable<std::vector<modrinth::ProjectVersionEntry>> project_versions(CommandContext ctx, std::string project_id,
                                                                             std::string kind, std::string minecraft) {
  co_return co_await modrinth::project_versions(catalogue_of(ctx.state), std::move(project_id), std::move(kind),
                                                std::move(minecraft));
}

Job<setup::InstanceCreated> install_modpack(CommandContext ctx, std::string project_id, std::string title) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  // Fetched before the job is spawned, so a missing HTTP client is the command's own error and no
  // job appears.
  auto catalogue = catalogue_of(state);
  // Copies the one number out of the settings, so the install keeps the default that held when it
  // was asked for.
  const std::uint32_t memory_mb = state.launcher_settings.with([](const files::Settings& s) { return s.default_memory_mb; });
  // The lambda borrows this function's locals and moves the catalogue out of them. It therefore
  // has to be called once, and before spawn_job returns.
  return spawn_job(state.jobs, app, "Installing " + title, [&](std::shared_ptr<JobProgress> progress) {
    return setup::install_modpack_task(std::move(catalogue), project_id, title, memory_mb, state.data_root,
                                       install_services(ctx), std::move(progress));
  });
}

// A world as the world picker names it: its own name, else its folder's.
std::string world_title(const std::filesystem::path& instance_dir, const std::string& folder) {
  // Looks through the instance's worlds for the folder. A folder "world1" whose world is named
  // "Home" gives "Home"; a folder that is not listed gives "world1", so the label always has
  // something to show.
  for (const instance::WorldEntry& w : instance::list_worlds(instance_dir))
    if (w.folder == folder) return w.name;
  return folder;
}

// The target is checked before the job starts, so a refusal is the
// command's own error.
Job<modrinth::DatapackInstalled> install_datapack(CommandContext ctx, std::string id, std::string project_id, std::string title,
                             std::string world, std::optional<std::string> version_id) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  auto catalogue = catalogue_of(state);
  auto target = modrinth::datapack_target(state.data_root, id, world);
  // The title is only for the job's label; the install itself goes by the target worked out above.
  // Listing the worlds reads the instance's folder, which suits this command's place among the
  // blocking ones.
  const std::string label = "Adding " + title + " to " + world_title(files::instance_dir(state.data_root, id), world);
  // Borrows locals and moves the catalogue and the target, so the same rule holds as for the
  // modpack: one call, before this function returns.
  return spawn_job(state.jobs, app, label, [&](std::shared_ptr<JobProgress> progress) {
    return modrinth::install_datapack_task(std::move(catalogue), app.runtime->blocking(), project_id,
                                           std::move(target), version_id, std::move(progress));
  });
}

}  // namespace

// Pairs the shared HTTP client with the catalogue's address from the App's endpoints, so changing
// that endpoint redirects every command here.
modrinth::Catalogue catalogue_of(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return {*state.web_client, state.endpoints.modrinth};
}

// Keys in braces follow the order of each handler's parameters after the context, so "versionId"
// fills install_datapack's last one, version_id. The data pack install is a blocking command
// because it checks its target and lists worlds before its job starts.
void register_catalogue_commands(CommandTable& table) {
  table.add({
      async_command<&search>("search", {"query", "kind", "minecraft", "sort", "offset"}),
      async_command<&browse_search>("browse_search", {"query", "kind", "minecraft", "sort", "offset"}),
      async_command<&search_modpacks>("search_modpacks", {"query", "offset"}),
      async_command<&project_versions>("project_versions", {"projectId", "kind", "minecraft"}),
      async_command<&install_modpack>("install_modpack", {"projectId", "title"}),
      blocking_command<&install_datapack>("install_datapack", {"id", "projectId", "title", "world", "versionId"}),
  });
}

}  // namespace tw::app
