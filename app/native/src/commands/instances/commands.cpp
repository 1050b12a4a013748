/*
 * Answers the page's instance commands, each taking its paths, locks and clients from the App and
 * leaving the work to the instance and setup modules. Reads go straight to the records on disk,
 * while changes to a record's settings pass through change_record, which works under that
 * instance's lock. Creation, repair and loader switches first check what they can, then start a
 * job and return it at once. Version lists come over HTTP, and the Minecraft one is kept in the
 * App's cache.
 */
#include "commands/instances/commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/label.hpp"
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

// Returns a copy, so a coroutine or job owns its client instead of pointing into the App. Throws
// when there is none, which for a job means before it is started.
http::HttpClient web_client(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

// `running` is the table at the moment the command began, with each game's
// marks; the lock is held for the copy only, never across file work.
std::vector<setup::InstanceSummary> list_instances(CommandContext ctx) {
  const App& state = ctx.state;
  const auto running = state.games.running_marks();
  std::vector<setup::InstanceSummary> rows;
  for (const auto& meta : instance::load_instances(state.data_root)) {
    const auto game = running.find(meta.id);
    // An id missing from the running table gets no marks, which is how the summary learns that the
    // game is not running.
    rows.push_back(setup::instance_summary(state.data_root, state.client_jars, meta,
                                           game == running.end() ? std::nullopt : std::optional(game->second)));
  }
  return rows;
}

setup::InstanceView get_instance(CommandContext ctx, std::string id) {
  const App& state = ctx.state;
  // Taken before the file reads, so the marks show the game as it was when the command began.
  auto marks = state.games.run_marks(id);
  const fs::path folder = files::instance_dir(state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  const instance::InstanceSpec spec = instance::read_instance_spec(folder);
  std::optional<std::string> preset = state.services.readings->detect_graphics_preset(folder);
  // Wraps the same summary that list_instances builds, so a row in the list and the opened view
  // are worked out by one function.
  return setup::instance_view(setup::instance_summary(state.data_root, state.client_jars, meta, std::move(marks)),
                              folder, meta, spec, std::move(preset));
}

std::string duplicate_instance(CommandContext ctx, std::string id) {
  // Must come before the copy: the check throws when the instance is in use, and nothing has been
  // written by then.
  ensure_instance_idle(ctx.state, id, "duplicating it");
  return instance::duplicate_instance(ctx.state.data_root, id);
}

// The only values of `sub` that open_folder appends to a path.
constexpr std::array<std::string_view, 6> kGameFolders{"mods", "logs", "saves", "shaderpacks", "screenshots",
                                                       "resourcepacks"};

// Creates the folder first, so a fresh instance's empty folder opens too.
void open_folder(CommandContext ctx, std::optional<std::string> id, std::optional<std::string> sub) {
  const App& state = ctx.state;
  fs::path folder = state.data_root;
  if (id) {
    // The reserved folder for unsafe ids must stay absent, also when it is
    // named outright.
    const fs::path reserved = files::instance_dir(state.data_root, "");
    folder = files::instance_dir(state.data_root, *id);
    // Two tests, because an id can pass as harmless text and still name the reserved folder
    // itself. Both have to come before create_directories below, which would otherwise bring that
    // folder into being. The id is escaped since it goes into the message as it was given.
    if (!files::is_safe_id(*id) || folder == reserved) throw Error(fmt::format("{} is not an instance id", text::escape_controls(*id)));
  }
  // An unlisted `sub` is ignored, not refused: "mods" opens the instance's mods folder, while
  // "../other" opens the instance folder itself. Without an id the name is appended to the data
  // root instead.
  if (sub && std::find(kGameFolders.begin(), kGameFolders.end(), *sub) != kGameFolders.end()) folder /= *sub;
  platform::create_directories(folder);
  state.services.opener->open_url(text::path_text(folder));
}

std::vector<instance::Screenshot> list_screenshots(CommandContext ctx) {
  return instance::list_screenshots(ctx.state.data_root);
}

jumpin::JumpInList jump_in(CommandContext ctx) { return jumpin::collect_jump_in(ctx.state.data_root); }

// On the runtime's sockets, never on the blocking pool: a silent server
// must not hold a thread that file work needs.
asio::awaitable<jumpin::ServerPing> ping_server(CommandContext ctx, std::string ip) {
  co_return co_await ctx.state.pings.ping(std::move(ip));
}

// Kept for the process once fetched; a failed fetch stores nothing, so the
// next call asks again. Calls that find it empty at once each fetch, the last
// to finish staying.
asio::awaitable<std::vector<setup::GameVersion>> minecraft_versions(CommandContext ctx) {
  App& state = ctx.state;
  // Copies the shared pointer out of the cache, so the list stays alive here even if another call
  // replaces the cached one meanwhile.
  if (auto cached = state.version_cache.copy()) co_return *cached;
  http::HttpClient client = web_client(state);
  std::string url = state.endpoints.version_manifest;
  auto manifest = co_await download::fetch_json<version::Manifest>(std::move(client), std::move(url));
  // The list is built in full before it is published, so a reader of the cache sees either nothing
  // or a complete list.
  auto list = std::make_shared<std::vector<setup::GameVersion>>(setup::offered_versions(manifest));
  state.version_cache.set(list);
  co_return *list;
}

// Asynchronous around its file work: the record read decides the address asked.
asio::awaitable<std::vector<version::LoaderInfo>> fabric_versions(CommandContext ctx, std::string id) {
  const App& state = ctx.state;
  // The path is computed now and owned by the lambda, so the pool thread needs nothing from the
  // App for this read.
  auto read = [folder = files::instance_dir(state.data_root, id)] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta meta = co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(read));
  http::HttpClient client = web_client(state);
  std::string url =
      fmt::format("{}/versions/loader/{}", state.endpoints.fabric_meta, text::percent_encode_segment(meta.minecraft));
  auto entries = co_await download::fetch_json<std::vector<version::LoaderEntry>>(std::move(client), std::move(url));
  std::vector<version::LoaderInfo> out;
  out.reserve(entries.size());
  // Keeps only the loader part of each entry, in the order the service sent them.
  for (auto& entry : entries) out.push_back(std::move(entry.loader));
  co_return out;
}

Job<setup::FabricLoaderResult> set_fabric_loader(CommandContext ctx, std::string id, std::string version) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  // Checked before spawn_job, so a busy instance is refused at once and no job appears for it.
  ensure_instance_idle(state, id, "changing the Fabric Loader");
  // The lambda captures this function's parameters by reference, which holds only while spawn_job
  // calls it before returning.
  return spawn_job(state.jobs, app, fmt::format("Switching to Fabric Loader {}", version), [&](std::shared_ptr<JobProgress> progress) {
    return setup::switch_fabric_loader(install_services(ctx), state.data_root, state.record_locks, id, version,
                                       std::move(progress));
  });
}

// ---- creation ----

// The new-instance dialog's request; the name is read through the labels'
// rule, as update_instance reads a new one.
struct NewInstance {
  instance::InstanceName name;
  std::string minecraft;
  std::string preset;
  // Used by the "mrpack" and "folder" presets only; the other two ignore it.
  std::optional<files::PagePath> path;
};
TW_RECORD(NewInstance, TW_REQ(name), TW_REQ(minecraft), TW_REQ(preset), TW_OPT(path))

Job<setup::InstanceCreated> create_instance(CommandContext ctx, NewInstance req) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  const std::string name = std::move(req.name);
  // The name has been through the labels' rule by now, so this also catches a name of which that
  // rule leaves nothing.
  if (name.empty()) throw Error(std::string(instance::kNameMissing));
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
    // Also the answer to an unknown preset, not only to a missing path.
    throw Error("Pick a file or folder to import.");
  }
  setup::NewInstanceRequest request;
  request.source = std::move(source);
  // Copied, not moved, because the job's title below still needs the name.
  request.name = name;
  request.minecraft = req.minecraft;
  // The default is copied into the request here, so changing the setting while the job runs does
  // not alter this instance.
  request.memory_mb = state.launcher_settings.with([](const files::Settings& s) { return s.default_memory_mb; });
  // The request is moved into the task, so the lambda can be called only once.
  return spawn_job(state.jobs, app, fmt::format("Creating {}", name), [&](std::shared_ptr<JobProgress> progress) {
    return setup::create_instance_task(std::move(request), state.client_jars, state.data_root,
                                       install_services(ctx), std::move(progress));
  });
}

// ---- repair and delete ----

Job<setup::RepairResult> repair_instance(CommandContext ctx, std::string id) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  ensure_game_closed(state, id);
  // Read before the job starts because its Minecraft version picks the bundled client jar and its
  // name goes into the job's title.
  const instance::InstanceMeta meta = instance::read_instance_meta(files::instance_dir(state.data_root, id));
  // Gathers what the task needs so that it does not reach back into the command. The locks are the
  // exception: a pointer into the App, which must outlive the job.
  setup::RepairJob job{
      .data_dir = state.data_root,
      .id = id,
      .client_jar = client::bundled_client_jar(state.client_jars, meta.minecraft),
      .client = web_client(state),
      .services = install_services(ctx),
      .content = std::make_shared<content::CatalogueContent>(state.endpoints.modrinth, app.runtime->blocking()),
      .locks = &state.record_locks,
  };
  return spawn_job(state.jobs, app, fmt::format("Repairing {}", meta.name), [&](std::shared_ptr<JobProgress> progress) {
    return setup::repair_instance_task(std::move(job), std::move(progress));
  });
}

void delete_instance(CommandContext ctx, std::string id) {
  // The folder is given to trash_instance only after this check passes; a running game would still
  // have its files open there.
  ensure_game_closed(ctx.state, id);
  instance::trash_instance(files::instance_dir(ctx.state.data_root, id));
}

// Each record change is a read, change and write under the instance's lock,
// run on the blocking pool (the commands below are blocking ones) so no
// runtime thread waits on the lock or the disk. A change that throws writes
// nothing, so a refused value leaves the file as it was.
template <class Change>
void change_record(const CommandContext& ctx, const std::string& id, Change&& change) {
  App& state = ctx.state;
  const fs::path folder = files::instance_dir(state.data_root, id);
  // The callback holds references to this frame, so it depends on update_instance_meta finishing
  // with it before returning. It passes the folder along with the record for changes that also
  // touch files.
  instance::update_instance_meta(state.record_locks, state.data_root, id,
                                 [&](instance::InstanceMeta& meta) { change(meta, folder); });
}

void update_instance(CommandContext ctx, std::string id, instance::InstancePatch patch) {
  change_record(ctx, id,
                [&](instance::InstanceMeta& meta, const fs::path&) { instance::apply_instance_patch(meta, patch); });
}

void set_favorite(CommandContext ctx, std::string id, bool favorite) {
  change_record(ctx, id, [&](instance::InstanceMeta& meta, const fs::path&) { meta.favorite = favorite; });
}

void set_instance_icon(CommandContext ctx, std::string id, std::optional<files::PagePath> path) {
  // The icon's file is copied while the record's lock is held, so two icon changes to one instance
  // cannot interleave between the file and the record.
  change_record(ctx, id, [&](instance::InstanceMeta& meta, const fs::path& folder) {
    std::optional<fs::path> source;
    if (path) source = *path;
    // Assigned only once the copy has returned; if it throws, the record keeps the icon it had. An
    // empty source is passed on too, as the request made without a path.
    meta.icon = instance::copy_instance_icon(folder, source);
  });
}

// The sync kinds the page may switch; a kind outside this list reaches neither the record nor
// start_syncing.
constexpr std::array<std::string_view, 5> kSyncedKeys{"options", "servers", "resourcepacks", "commands", "hotbars"};

void set_synced(CommandContext ctx, std::string id, std::string kind, bool on) {
  if (std::find(kSyncedKeys.begin(), kSyncedKeys.end(), kind) == kSyncedKeys.end())
    throw Error("Unknown synced setting.");
  change_record(ctx, id, [&](instance::InstanceMeta& meta, const fs::path& folder) {
    // Removing the key first keeps it unique when it is switched on twice: with "options" and
    // "servers" stored, switching "options" on gives "servers", "options". It also does all the
    // work of switching off.
    std::erase(meta.synced, kind);
    // Leaves only the callback, not the update, so the record is still written without the key.
    if (!on) return;
    // A failure here throws before the key is added, so it stays off.
    files::start_syncing(ctx.state.data_root, folder, kind);
    meta.synced.push_back(kind);
  });
}

}  // namespace

// The wrapper decides where a handler runs. Those that touch the disk or wait on a record's lock
// are blocking commands, including repair_instance, which reads the record before it starts its
// job. The coroutines are async commands and move their own file work to the pool. The names in
// braces follow the handler's parameters after the context.
void register_instance_commands(CommandTable& table) {
  table.add({
      blocking_command<&list_instances>("list_instances", {}),
      blocking_command<&get_instance>("get_instance", {"id"}),
      async_command<&create_instance>("create_instance", {"req"}),
      blocking_command<&update_instance>("update_instance", {"id", "patch"}),
      blocking_command<&delete_instance>("delete_instance", {"id"}),
      blocking_command<&duplicate_instance>("duplicate_instance", {"id"}),
      blocking_command<&repair_instance>("repair_instance", {"id"}),
      blocking_command<&set_favorite>("set_favorite", {"id", "favorite"}),
      blocking_command<&set_instance_icon>("set_instance_icon", {"id", "path"}),
      blocking_command<&set_synced>("set_synced", {"id", "kind", "on"}),
      async_command<&set_fabric_loader>("set_fabric_loader", {"id", "version"}),
      async_command<&fabric_versions>("fabric_versions", {"id"}),
      async_command<&minecraft_versions>("minecraft_versions", {}),
      blocking_command<&list_screenshots>("list_screenshots", {}),
      blocking_command<&jump_in>("jump_in", {}),
      async_command<&ping_server>("ping_server", {"ip"}),
      desktop_only(sync_command<&open_folder>("open_folder", {"id", "sub"})),
  });
}

}  // namespace tw::app
