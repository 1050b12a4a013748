#include "commands/content/install.hpp"

#include <memory>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "app/instance_idle.hpp"
#include "app/jobs.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "commands/catalogue/commands.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "content/identify.hpp"
#include "content/install_project.hpp"

namespace tw::app {

Job<content::InstallResult> ensure_game_closed_for_content(CommandContext ctx, std::string id,
                                                           std::string project_id, std::string title, instance::ContentKind kind,
                                           std::optional<std::string> version_id) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  ensure_instance_idle(state, id, "adding content");
  modrinth::Catalogue catalogue = catalogue_of(state);
  content::InstallRequest request{std::move(id), std::move(project_id), std::move(version_id), kind};
  return spawn_job(app, "Adding " + title, [&](std::shared_ptr<JobProgress> progress) {
    return content::install_content_task(std::move(catalogue), app.runtime->blocking(), state.record_locks,
                                      state.data_root, std::move(request), std::move(progress));
  });
}

Job<content::InstallResult> install_project(CommandContext ctx, std::string id, std::string project_id, std::string title,
                            instance::ContentKind kind, std::optional<std::string> version_id) {
  return ensure_game_closed_for_content(ctx, std::move(id), std::move(project_id), std::move(title), kind,
                                        std::move(version_id));
}

// Allowed while the game runs: it adds records and touches no file. Only
// the identification's own entries are written, under the record's lock,
// and only when it found something.
// Asynchronous around its file work: the identification asks the catalogue
// between reading the record and writing it.
asio::awaitable<std::uint64_t> identify_content(CommandContext ctx, std::string id) {
  App& state = ctx.state;
  asio::thread_pool& pool = ctx.app.runtime->blocking();
  const std::filesystem::path folder = files::instance_dir(state.data_root, id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta before = co_await async::run_blocking(pool, std::move(read));
  instance::InstanceMeta meta = before;
  modrinth::Catalogue catalogue = catalogue_of(state);
  const std::uint64_t count = co_await content::identify_content_files(std::move(catalogue), pool, folder, meta);
  if (count > 0) {
    auto keep = [&state, &id, &before, &meta] {
      content::keep_own_changes(state.record_locks, state.data_root, id, before, meta);
    };
    co_await async::run_blocking(pool, std::move(keep));
  }
  co_return count;
}

}  // namespace tw::app
