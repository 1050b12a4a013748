#include "commands/content/updates.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

#include "app/instance_idle.hpp"
#include "app/jobs.hpp"
#include "base/error.hpp"
#include "commands/catalogue/commands.hpp"
#include "files/data_dir.hpp"
#include "content/apply_updates.hpp"
#include "content/backups.hpp"

namespace tw::app {
namespace {

// The rows of the instance's last check that the page named, in the check's
// order; the finds themselves stay as they are.
std::vector<content::ModUpdate> chosen_rows(App& state, const std::string& id, const std::vector<std::string>& files) {
  std::shared_ptr<content::UpdateCheck> check = state.pending_updates.with([&](auto& table) {
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  });
  std::vector<content::ModUpdate> rows;
  if (check)
    for (const auto& row : check->rows)
      if (std::find(files.begin(), files.end(), row.file) != files.end()) rows.push_back(row);
  if (rows.empty()) throw Error(kNothingToUpdate);
  return rows;
}

content::UpdateJob update_job(App& state, std::string id, std::vector<content::ModUpdate> rows) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return {*state.web_client, state.data_root, std::move(id), std::move(rows)};
}

}  // namespace

// Allowed while the game runs: it reads files and writes nothing.
// The finds are kept while the instance's entry still stands on the content
// seen at the start, whichever check wrote it last: a freeze, an unfreeze or
// a rollback meanwhile removes it, and finds from before such a change would
// bring back what it dropped. An instance without an entry gets a
// placeholder (nothing to update) for the length of its checks.
asio::awaitable<std::vector<content::ModUpdate>> check_updates(CommandContext ctx, std::string id) {
  App& state = ctx.state;
  modrinth::Catalogue catalogue = catalogue_of(state);
  std::filesystem::path folder = files::instance_dir(state.data_root, id);
  const std::shared_ptr<content::CheckBasis> basis = state.pending_updates.with([&](auto& table) {
    auto& entry = table[id];
    if (!entry) entry = std::make_shared<content::UpdateCheck>(content::UpdateCheck{.placeholder = true});
    ++entry->basis->running;
    return entry->basis;
  });
  // The entry this check may still replace, or null; the check counts as ended.
  auto ended = [&](auto& table) -> std::shared_ptr<content::UpdateCheck>* {
    --basis->running;
    auto it = table.find(id);
    return it != table.end() && it->second->basis == basis ? &it->second : nullptr;
  };
  std::vector<content::ModUpdate> rows;
  try {
    rows = co_await content::check_instance_updates(std::move(catalogue), ctx.app.runtime->blocking(),
                                                   ctx.state.mod_metadata, std::move(folder));
  } catch (...) {
    // A failed check keeps the earlier finds; a placeholder goes with the
    // last check still waiting on it.
    state.pending_updates.with([&](auto& table) {
      auto* entry = ended(table);
      if (entry && (*entry)->placeholder && basis->running == 0) table.erase(id);
    });
    throw;
  }
  auto check = std::make_shared<content::UpdateCheck>(content::UpdateCheck{rows, basis});
  state.pending_updates.with([&](auto& table) {
    if (auto* entry = ended(table)) *entry = std::move(check);
  });
  co_return rows;
}

// The finds go first and stay gone when the restore fails: they name files
// that may no longer be there.
instance::ModsBackup rollback_mods(CommandContext ctx, std::string id, std::string backup_id) {
  App& state = ctx.state;
  ensure_instance_idle(state, id, "rolling back mods");
  state.pending_updates.with([&](auto& table) { table.erase(id); });
  return content::rollback_instance_mods(state.record_locks, state.data_root, id, backup_id);
}

namespace {

// Both update commands start one job over the chosen finds; `task` is the
// core job that applies them.
template <class Task>
auto start_update_job(CommandContext ctx, std::string id, const std::vector<std::string>& files, Task task) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  ensure_instance_idle(state, id, "updating mods");
  std::vector<content::ModUpdate> rows = chosen_rows(state, id, files);
  const std::string label = "Updating " + content::items_text(rows.size());
  content::UpdateJob job = update_job(state, std::move(id), std::move(rows));
  return spawn_job(state.jobs, app, label, [&](std::shared_ptr<JobProgress> progress) {
    return task(std::move(job), app.runtime->blocking(), state.record_locks, std::move(progress));
  });
}

}  // namespace

Job<content::UpdateAllResult> update_all(CommandContext ctx, std::string id, std::vector<std::string> files) {
  return start_update_job(ctx, std::move(id), files,
                          [](auto&&... a) { return content::update_all_task(std::forward<decltype(a)>(a)...); });
}

Job<content::ApplyUpdatesResult> apply_updates(CommandContext ctx, std::string id, std::vector<std::string> files) {
  return start_update_job(ctx, std::move(id), files,
                          [](auto&&... a) { return content::apply_updates_task(std::forward<decltype(a)>(a)...); });
}

}  // namespace tw::app
