#include "commands/content/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "commands/content/install.hpp"
#include "commands/content/updates.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "content/content_files.hpp"
#include "content/dropped_files.hpp"
#include "content/folder_views.hpp"
#include "content/inventory.hpp"
#include "content/mod_check.hpp"
#include "platform/fs.hpp"
#include "platform/opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

// ---- content ----

// Allowed while the game runs: it only reads the files, and writes the
// record only when it learnt new digests.
asio::awaitable<std::vector<content::ContentEntry>> list_content(App& state, const AppHandle& app, std::string id) {
  asio::thread_pool& pool = app.runtime->blocking();
  auto work = [&state, &pool, id = std::move(id)] { return content::list_content(state.record_locks, state.data_root, id, &pool); };
  co_return co_await async::run_blocking(pool, std::move(work));
}

// The record is not touched: its entries are keyed by the name without
// ".disabled".
asio::awaitable<std::string> set_content_enabled(App& state, const AppHandle& app, std::string id, ContentKind kind,
                                                 std::string file, bool enabled) {
  ensure_instance_idle(state, id, "changing mods");
  auto work = [folder = files::instance_dir(state.data_root, id), kind, file = std::move(file), enabled] {
    return content::set_content_file_enabled(folder, kind, file, enabled);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// Deleted for good (not to the Trash), and forgotten by the record. The
// delete runs under the record's lock, so a failed delete writes nothing.
asio::awaitable<void> remove_content(App& state, const AppHandle& app, std::string id, ContentKind kind,
                                     std::string file) {
  ensure_instance_idle(state, id, "removing mods");
  auto work = [&state, id = std::move(id), kind, file = std::move(file)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    instance::update_instance_meta(state.record_locks, state.data_root, id, [&](instance::InstanceMeta& meta) {
      content::remove_content_file(folder, meta, kind, file);
    });
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// The last update check's finds go first, also when the record then cannot
// be written: they may name what is frozen now.
asio::awaitable<void> set_frozen(App& state, const AppHandle& app, std::string id, std::string file,
                                 std::optional<std::string> project_id, bool frozen) {
  state.pending_updates.with([&](auto& table) { table.erase(id); });
  auto work = [&state, id = std::move(id), file = std::move(file), project_id = std::move(project_id), frozen] {
    content::set_frozen_key(state.record_locks, state.data_root, id, project_id, file, frozen);
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- installed-mods check and dropped files ----

// Allowed while the game runs: it only reads.
asio::awaitable<std::vector<content::ModProblem>> check_mods(App& state, const AppHandle& app, std::string id) {
  auto work = [folder = files::instance_dir(state.data_root, id)] { return content::check_instance_mods(folder); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// The record is only read, for the game version: a dropped mod is identified
// later by the content listing.
asio::awaitable<std::vector<content::AddFileResult>> add_files(App& state, const AppHandle& app, std::string id,
                                                            std::vector<std::string> paths) {
  ensure_instance_idle(state, id, "adding files");
  auto work = [folder = files::instance_dir(state.data_root, id), paths = std::move(paths)] {
    const instance::InstanceMeta meta = instance::read_instance_meta(folder);
    return content::add_content_file(folder, meta.minecraft, paths);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- folder views ----

asio::awaitable<std::vector<content::FileEntry>> list_files(App& state, const AppHandle& app, std::string id,
                                                         std::string folder) {
  auto work = [dir = files::instance_dir(state.data_root, id), folder = std::move(folder)] {
    return content::list_folder_files(dir, folder);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<std::vector<content::FolderGroup>> folder_summary(App& state, const AppHandle& app, std::string id) {
  auto work = [dir = files::instance_dir(state.data_root, id)] { return content::summarize_folders(dir); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<void> recycle_file(App& state, const AppHandle& app, std::string id, std::string folder,
                                   std::string name) {
  ensure_instance_idle(state, id, "removing files");
  auto work = [dir = files::instance_dir(state.data_root, id), folder = std::move(folder), name = std::move(name)] {
    content::recycle_instance_file(dir, folder, name);
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// On the window's thread: the opener never waits long, and the only file work
// is creating a missing folder. An unsafe id is refused outright, so the
// folder reserved for such ids is never created; so is an id with no record,
// whose folder would later push a new instance of that name to another id.
void reveal_file(const AppHandle&, App& state, std::string id, std::string folder, std::optional<std::string> name) {
  if (!files::is_safe_id(id)) throw Error(fmt::format("{} is not an instance id", id));
  const fs::path dir = files::instance_dir(state.data_root, id);
  std::error_code ec;
  if (!fs::is_regular_file(dir / instance::kMetaFile, ec)) throw Error("That instance is gone.");
  const fs::path path = content::instance_file_path(dir, folder, name);
  if (name) {
    platform::default_opener()->reveal(path);
    return;
  }
  platform::create_directories(path);
  platform::default_opener()->open_url(text::path_text(path));
}

}  // namespace

void register_content_commands(CommandTable& table) {
  table.add({
      async_command<&list_content>("list_content", {"state", "app", "id"}),
      async_command<&identify_content>("identify_content", {"state", "app", "id"}),
      async_command<&set_content_enabled>("set_content_enabled", {"state", "app", "id", "kind", "file", "enabled"}),
      async_command<&remove_content>("remove_content", {"state", "app", "id", "kind", "file"}),
      async_command<&set_frozen>("set_frozen", {"state", "app", "id", "file", "projectId", "frozen"}),
      async_command<&install_project>("install_project",
                                      {"state", "app", "id", "projectId", "title", "kind", "versionId"}),
      async_command<&check_updates>("check_updates", {"state", "app", "id"}),
      async_command<&apply_updates>("apply_updates", {"state", "app", "id", "files"}),
      async_command<&update_all>("update_all", {"state", "app", "id", "files"}),
      async_command<&rollback_mods>("rollback_mods", {"state", "app", "id", "backupId"}),
      async_command<&check_mods>("check_mods", {"state", "app", "id"}),
      async_command<&add_files>("add_files", {"state", "app", "id", "paths"}),
      async_command<&list_files>("list_files", {"state", "app", "id", "folder"}),
      async_command<&folder_summary>("folder_summary", {"state", "app", "id"}),
      async_command<&recycle_file>("recycle_file", {"state", "app", "id", "folder", "name"}),
      sync_command<&reveal_file>("reveal_file", {"app", "state", "id", "folder", "name"}),
  });
}

}  // namespace tw::app
