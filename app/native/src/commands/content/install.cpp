/*
 * Starts a catalogue install as a background job and runs the identification of hand-added files
 * as a coroutine. An install passes the guard first, then gets its catalogue and only then becomes
 * a job, so a refusal reaches the caller before any job exists. Both paths hand the core module
 * the runtime's blocking pool and the record locks.
 */
#include "commands/content/install.hpp"

#include <memory>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "app/instance_idle.hpp"
#include "app/jobs.hpp"
#include "async/runtime.hpp"
#include "commands/catalogue/commands.hpp"
#include "content/identify.hpp"
#include "content/install_project.hpp"

namespace tw::app {

Job<content::InstallResult> ensure_game_closed_for_content(CommandContext ctx, std::string id,
                                                           std::string project_id, std::string title, instance::ContentKind kind,
                                           std::optional<std::string> version_id) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  ensure_instance_idle(state, id, "adding content");
  // Fetched before the job starts: without an HTTP client this throws here, and the page gets the
  // error as the command's answer.
  modrinth::Catalogue catalogue = catalogue_of(state);
  content::InstallRequest request{std::move(id), std::move(project_id), std::move(version_id), kind};
  // The lambda refers to this call's locals, so it has to run before spawn_job returns; the
  // catalogue and the request move into the task.
  return spawn_job(state.jobs, app, "Adding " + title, [&](std::shared_ptr<JobProgress> progress) {
    return content::install_content_task(std::move(catalogue), app.runtime->blocking(), state.record_locks,
                                      state.data_root, std::move(request), std::move(progress));
  });
}

Job<content::InstallResult> install_project(CommandContext ctx, std::string id, std::string project_id, std::string title,
                            instance::ContentKind kind, std::optional<std::string> version_id) {
  return ensure_game_closed_for_content(ctx, std::move(id), std::move(project_id), std::move(title), kind,
                                        std::move(version_id));
}

// Allowed while the game runs: it adds records and touches no file.
asio::awaitable<std::uint64_t> identify_content(CommandContext ctx, std::string id) {
  co_return co_await content::identify_instance_content(catalogue_of(ctx.state), ctx.app.runtime->blocking(),
                                                        ctx.state.mod_metadata, ctx.state.record_locks,
                                                        ctx.state.data_root, std::move(id));
}

}  // namespace tw::app
