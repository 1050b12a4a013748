#include "commands/instances/commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/install_services.hpp"
#include "app/instance_idle.hpp"
#include "app/jobs.hpp"
#include "app/services.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "files/synced.hpp"
#include "http/client.hpp"
#include "instance/duplicate.hpp"
#include "instance/icon.hpp"
#include "instance/launch_description.hpp"
#include "instance/listing.hpp"
#include "instance/meta.hpp"
#include "instance/patch.hpp"
#include "instance/record_lock.hpp"
#include "instance/screenshots.hpp"
#include "instance/trash.hpp"
#include "jumpin/jump_in.hpp"
#include "jumpin/ping.hpp"
#include "launch/readings.hpp"
#include "content/catalogue_install.hpp"
#include "platform/fs.hpp"
#include "platform/opener.hpp"
#include "setup/create.hpp"
#include "setup/fabric_loader.hpp"
#include "setup/game_version.hpp"
#include "setup/repair.hpp"
#include "setup/summary.hpp"
#include "version/installer.hpp"
#include "version/records.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

http::HttpClient web_client(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

// `running` is the table at the moment the command began; the lock is held
// for the copy only, never across file work.
asio::awaitable<std::vector<setup::InstanceSummary>> list_instances(App& state, const AppHandle& app) {
  std::set<std::string> running = state.games.running_ids();
  auto work = [data = state.data_root, &jars = state.client_jars, running = std::move(running)] {
    std::vector<setup::InstanceSummary> rows;
    for (const auto& meta : instance::load_instances(data))
      rows.push_back(setup::instance_summary(data, jars, meta, running.contains(meta.id)));
    return rows;
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<setup::InstanceView> get_instance(App& state, const AppHandle& app, std::string id) {
  const bool running = state.games.running(id);
  auto work = [data = state.data_root, &jars = state.client_jars, id, running, readings = state.services.readings] {
    const fs::path folder = files::instance_dir(data, id);
    const instance::InstanceMeta meta = instance::read_instance_meta(folder);
    const instance::InstanceSpec spec = instance::read_instance_spec(folder);
    std::optional<std::string> preset = readings->detect_graphics_preset(folder);
    return setup::instance_view(setup::instance_summary(data, jars, meta, running), folder, meta, spec,
                                   std::move(preset));
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<std::string> duplicate_instance(App& state, const AppHandle& app, std::string id) {
  ensure_instance_idle(state, id, "duplicating it");
  auto work = [data = state.data_root, id] { return instance::duplicate_instance(data, id); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

constexpr std::array<std::string_view, 6> kGameFolders{"mods", "logs", "saves", "shaderpacks", "screenshots",
                                                       "resourcepacks"};

// Creates the folder first, so a fresh instance's empty folder opens too.
void open_folder(App& state, std::optional<std::string> id, std::optional<std::string> sub) {
  fs::path folder = state.data_root;
  if (id) {
    // The reserved folder for unsafe ids must stay absent, also when it is
    // named outright.
    const fs::path reserved = files::instance_dir(state.data_root, "");
    folder = files::instance_dir(state.data_root, *id);
    if (!files::is_safe_id(*id) || folder == reserved) throw Error(fmt::format("{} is not an instance id", *id));
  }
  if (sub && std::find(kGameFolders.begin(), kGameFolders.end(), *sub) != kGameFolders.end()) folder /= *sub;
  platform::create_directories(folder);
  platform::default_opener()->open_url(text::path_text(folder));
}

asio::awaitable<std::vector<instance::Screenshot>> list_screenshots(App& state, const AppHandle& app) {
  auto work = [data = state.data_root] { return instance::list_screenshots(data); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<jumpin::JumpInList> jump_in(App& state, const AppHandle& app) {
  auto work = [data = state.data_root] { return jumpin::collect_jump_in(data); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// On the runtime's sockets, never on the blocking pool: a silent server
// must not hold a thread that file work needs.
asio::awaitable<jumpin::ServerPing> ping_server(App& state, std::string ip) {
  co_return co_await state.pings.ping(std::move(ip));
}

// Kept for the process once fetched; a failed fetch stores nothing, so the
// next call asks again. Calls that find it empty at once each fetch, the last
// to finish staying.
asio::awaitable<std::vector<setup::GameVersion>> minecraft_versions(App& state) {
  if (auto cached = state.version_cache.copy()) co_return *cached;
  http::HttpClient client = web_client(state);
  std::string url = state.endpoints.version_manifest;
  auto manifest = co_await download::fetch_json<version::Manifest>(std::move(client), std::move(url));
  auto list = std::make_shared<std::vector<setup::GameVersion>>(setup::offered_versions(manifest));
  state.version_cache.set(list);
  co_return *list;
}

asio::awaitable<std::vector<version::LoaderInfo>> fabric_versions(App& state, const AppHandle& app, std::string id) {
  auto read = [folder = files::instance_dir(state.data_root, id)] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta meta = co_await async::run_blocking(app.runtime->blocking(), std::move(read));
  http::HttpClient client = web_client(state);
  std::string url =
      fmt::format("{}/versions/loader/{}", state.endpoints.fabric_meta, text::percent_encode_segment(meta.minecraft));
  auto entries = co_await download::fetch_json<std::vector<version::LoaderEntry>>(std::move(client), std::move(url));
  std::vector<version::LoaderInfo> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(std::move(entry.loader));
  co_return out;
}

std::string set_fabric_loader(App& state, const AppHandle& app, std::string id, std::string version) {
  ensure_instance_idle(state, id, "changing the Fabric Loader");
  return spawn_job(app, fmt::format("Switching to Fabric Loader {}", version), [&](std::shared_ptr<JobProgress> progress) {
    return setup::switch_fabric_loader(install_services(state, app), state.data_root, state.record_locks, id, version,
                                       std::move(progress));
  });
}

// ---- creation ----

// The new-instance dialog's request.
struct NewInstance {
  std::string name;
  std::string minecraft;
  std::string preset;
  std::optional<std::string> path;
};
TW_RECORD(NewInstance, TW_REQ(name), TW_REQ(minecraft), TW_REQ(preset), TW_OPT(path))

std::string create_instance(App& state, const AppHandle& app, NewInstance req) {
  const std::string name(text::trim(req.name));
  if (name.empty()) throw Error("Give the instance a name.");
  setup::NewInstanceSource source;
  if (req.preset == "optimized") {
    source = setup::Optimized{};
  } else if (req.preset == "blank") {
    source = setup::Blank{};
  } else if (req.preset == "mrpack" && req.path) {
    source = setup::Modpack{fs::path(*req.path)};
  } else if (req.preset == "folder" && req.path) {
    source = setup::ModsFolder{fs::path(*req.path)};
  } else {
    throw Error("Pick a file or folder to import.");
  }
  setup::NewInstanceRequest request;
  request.source = std::move(source);
  request.name = req.name;
  request.minecraft = req.minecraft;
  request.memory_mb = state.launcher_settings.with([](const files::Settings& s) { return s.default_memory_mb; });
  return spawn_job(app, fmt::format("Creating {}", name), [&](std::shared_ptr<JobProgress> progress) {
    return setup::create_instance_task(std::move(request), state.client_jars, state.data_root,
                                       install_services(state, app), std::move(progress));
  });
}

// ---- repair and delete ----

asio::awaitable<std::string> repair_instance(App& state, const AppHandle& app, std::string id) {
  ensure_game_closed(state, id);
  auto read = [folder = files::instance_dir(state.data_root, id)] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta meta = co_await async::run_blocking(app.runtime->blocking(), std::move(read));
  setup::RepairJob job{
      .data_dir = state.data_root,
      .id = id,
      .client_jar = client::bundled_client_jar(state.client_jars, meta.minecraft),
      .client = web_client(state),
      .services = install_services(state, app),
      .content = std::make_shared<content::CatalogueContent>(state.endpoints.modrinth, app.runtime->blocking()),
      .locks = &state.record_locks,
  };
  std::string job_id =
      spawn_job(app, fmt::format("Repairing {}", meta.name), [&](std::shared_ptr<JobProgress> progress) {
        return setup::repair_instance_task(std::move(job), std::move(progress));
      });
  co_return job_id;
}

asio::awaitable<void> delete_instance(App& state, const AppHandle& app, std::string id) {
  ensure_game_closed(state, id);
  auto work = [folder = files::instance_dir(state.data_root, id)] { instance::trash_instance(folder); };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// Each record change is a read, change and write under the instance's lock,
// on the blocking pool so no runtime thread waits on the lock or the disk. A
// change that throws writes nothing, so a refused value leaves the file as it
// was.
using RecordChange = std::function<void(instance::InstanceMeta&, const fs::path& folder)>;

asio::awaitable<void> change_record(App& state, const AppHandle& app, std::string id, RecordChange change) {
  auto work = [&state, id = std::move(id), change = std::move(change)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    instance::update_instance_meta(state.record_locks, state.data_root, id,
                                   [&](instance::InstanceMeta& meta) { change(meta, folder); });
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<void> update_instance(App& state, const AppHandle& app, std::string id,
                                      instance::InstancePatch patch) {
  RecordChange change = [patch = std::move(patch)](instance::InstanceMeta& meta, const fs::path&) {
    instance::apply_instance_patch(meta, patch);
  };
  co_await change_record(state, app, std::move(id), std::move(change));
}

asio::awaitable<void> set_favorite(App& state, const AppHandle& app, std::string id, bool favorite) {
  RecordChange change = [favorite](instance::InstanceMeta& meta, const fs::path&) { meta.favorite = favorite; };
  co_await change_record(state, app, std::move(id), std::move(change));
}

asio::awaitable<void> set_instance_icon(App& state, const AppHandle& app, std::string id,
                                        std::optional<std::string> path) {
  RecordChange change = [path = std::move(path)](instance::InstanceMeta& meta, const fs::path& folder) {
    std::optional<fs::path> source;
    if (path) source = fs::path(*path);
    meta.icon = instance::copy_instance_icon(folder, source);
  };
  co_await change_record(state, app, std::move(id), std::move(change));
}

constexpr std::array<std::string_view, 5> kSyncedKeys{"options", "servers", "resourcepacks", "commands", "hotbars"};

asio::awaitable<void> set_synced(App& state, const AppHandle& app, std::string id, std::string kind, bool on) {
  if (std::find(kSyncedKeys.begin(), kSyncedKeys.end(), kind) == kSyncedKeys.end())
    throw Error("Unknown synced setting.");
  RecordChange change = [&state, kind, on](instance::InstanceMeta& meta, const fs::path& folder) {
    std::erase(meta.synced, kind);
    if (!on) return;
    // A failure here throws before the key is added, so it stays off.
    files::start_syncing(state.data_root, folder, kind);
    meta.synced.push_back(kind);
  };
  co_await change_record(state, app, std::move(id), std::move(change));
}

}  // namespace

void register_instance_commands(CommandTable& table) {
  table.add({
      async_command<&list_instances>("list_instances", {"state", "app"}),
      async_command<&get_instance>("get_instance", {"state", "app", "id"}),
      async_command<&create_instance>("create_instance", {"state", "app", "req"}),
      async_command<&update_instance>("update_instance", {"state", "app", "id", "patch"}),
      async_command<&delete_instance>("delete_instance", {"state", "app", "id"}),
      async_command<&duplicate_instance>("duplicate_instance", {"state", "app", "id"}),
      async_command<&repair_instance>("repair_instance", {"state", "app", "id"}),
      async_command<&set_favorite>("set_favorite", {"state", "app", "id", "favorite"}),
      async_command<&set_instance_icon>("set_instance_icon", {"state", "app", "id", "path"}),
      async_command<&set_synced>("set_synced", {"state", "app", "id", "kind", "on"}),
      async_command<&set_fabric_loader>("set_fabric_loader", {"state", "app", "id", "version"}),
      async_command<&fabric_versions>("fabric_versions", {"state", "app", "id"}),
      async_command<&minecraft_versions>("minecraft_versions", {"state"}),
      async_command<&list_screenshots>("list_screenshots", {"state", "app"}),
      async_command<&jump_in>("jump_in", {"state", "app"}),
      async_command<&ping_server>("ping_server", {"state", "ip"}),
      sync_command<&open_folder>("open_folder", {"state", "id", "sub"}),
  });
}

}  // namespace tw::app
