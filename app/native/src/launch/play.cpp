/*
 * Takes a press of Play to a running, watched game. The play commands meet in start_launch, which
 * settles the warm game under the launch gate, claims the instance and calls a launch body.
 * run_launch is that body: it gathers the record, mods, account, switches, link, Java and synced
 * settings, and start_prepared_game then spawns the process and hands it to a watcher. Steps that
 * touch the disk mostly run on the blocking pool while the coroutine waits. The shared tables sit
 * behind state.games, and fail_start takes a failed game out of them again.
 */
#include "launch/play.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "accounts/accounts.hpp"
#include "app/install_services.hpp"
#include "app/instance_idle.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "client/jars.hpp"
#include "client/sync.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "files/settings.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "java/discovery.hpp"
#include "java/download.hpp"
#include "launch/events.hpp"
#include "launch/flow.hpp"
#include "launch/game_watch.hpp"
#include "launch/output.hpp"
#include "launch/prepare.hpp"
#include "launch/readings.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"
#include "mods/catalogue_install.hpp"
#include "platform/fs.hpp"
#include "platform/theme.hpp"
#include "presets/options.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "skins/library.hpp"
#include "version/installer.hpp"

// g++ 12 at -O2 pairs asio's coroutine frame operator new and delete wrongly
// in the start and warns about its own pairing (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tw::app {
namespace {

using launch::StartAttempt;

// A failure to build or spawn travels back as data: the pool task catches it and stores it in
// `error`, so the await yields an attempt and not an exception. What run_blocking itself throws
// still escapes and is left to start_java_guarded.
asio::awaitable<StartAttempt> start_java(App& state, const AppHandle& app, std::filesystem::path dir,
                                         launch::LaunchOptions options) {
  // The task owns its copies of the data root, folder and options, so it does not depend on this
  // coroutine's parameters while it runs on another thread.
  auto start = [data = state.data_root, dir = std::move(dir), options = std::move(options)] {
    StartAttempt attempt;
    try {
      attempt.game = launch::build_launch_command(data, dir, options);
    } catch (...) {
      attempt.error = std::current_exception();
    }
    return attempt;
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(start));
}

// A start knows only the state and, for "exited", the error; the event's two other optional fields
// are left empty.
void send_state(const AppHandle& app, const std::string& id, std::string state, std::optional<std::string> error) {
  app.emit("game-state", record::write_json(launch::GameStateEvent{id, std::move(state), std::nullopt,
                                                                   std::move(error), std::nullopt}));
}

// A start that failed leaves no trace in the tables, so the instance is
// never left "already starting or running"; the child, if there is one, is
// killed first.
[[noreturn]] void fail_start(const AppHandle& app, App& state, const std::string& id,
                             const std::shared_ptr<launch::RunningGame>& child, std::string text, bool announce) {
  if (child) {
    child->kill();
    state.games.remove_game(id, child);
    state.games.take_warm_of(child);
  }
  // The link goes even when there is no child: run_launch may have registered it before the
  // process was ever spawned.
  drop_client_link(state, id);
  // The page's event and the exception carry the same text, so it is copied here and moved only
  // into the throw that follows.
  if (announce) send_state(app, id, "exited", text);
  throw Error(std::move(text));
}

// A blocking task that ended abnormally counts as a failed start, so the
// page still hears "exited" and nothing stays registered.
asio::awaitable<StartAttempt> start_java_guarded(App& state, const AppHandle& app, std::filesystem::path dir,
                                                 launch::LaunchOptions options) {
  StartAttempt attempt;
  try {
    auto starting = start_java(state, app, std::move(dir), std::move(options));
    attempt = co_await std::move(starting);
  } catch (...) {
    // An attempt must not hold a game next to an error: start_prepared_game looks at `error` first
    // and takes the game out unchecked when there is none.
    attempt.game.reset();
    attempt.error = std::current_exception();
  }
  co_return attempt;
}

}  // namespace

asio::awaitable<void> start_prepared_game(const AppHandle& app, App& state, std::string id, PreparedLaunch launch,
                                          RepairFiles repair) {
  const bool announce = !launch.instant;  // a warm game stays unseen by the page
  if (announce) send_state(app, id, "starting", std::nullopt);
  // `launch` and `repair` are parameters in this coroutine's frame, so capturing them by reference
  // holds until the await below has ended. Folder and options are copied for each call, so a start
  // after a repair gets the same input as the first one.
  launch::StartJava start = [&state, &app, &launch] {
    return start_java_guarded(state, app, launch.instance_dir, launch.options);
  };
  launch::RepairInstall mend = [&repair, &launch] { return repair(launch.instance_dir); };
  auto starting = launch::start_with_repair(std::move(start), std::move(mend));
  StartAttempt attempt = co_await std::move(starting);
  if (attempt.error) {
    std::string text;
    // An exception_ptr cannot be read directly; rethrowing it makes it the current exception,
    // whose text can then be taken.
    try {
      std::rethrow_exception(attempt.error);
    } catch (...) {
      text = current_error_text();
    }
    // No process exists yet and nothing was registered here, hence the null child; the instance's
    // link is still taken out.
    fail_start(app, state, id, nullptr, std::move(text), announce);
  }

  launch::SpawnedGame game = std::move(*attempt.game);
  // The handle is shared by the table, the watcher and the failure paths below, each of which
  // needs it after `game` has been taken apart.
  auto child = game.child;
  std::shared_ptr<launch::WarmGame> warm;
  // A game goes either into the warm slot or among the running games, not both. Only the second
  // kind sets the presence, as nobody has asked for the warm one yet.
  if (launch.instant) {
    warm = std::make_shared<launch::WarmGame>();
    warm->instance_id = id;
    // Taken from the record this launch was prepared with. A later Play compares it with the
    // instance's state then and gives up the warm game when something has changed.
    warm->fingerprint = launch_fingerprint(state, id, launch.meta);
    warm->child = child;
    warm->started_ms = game.started_ms;
    // What the slot held goes at the end of this statement, outside the lock.
    state.games.put_warm(warm);
  } else {
    state.services.presence->set_presence_starting(launch.meta.name, launch.meta.minecraft, game.started_ms);
    state.games.register_game(id, child);
  }
  // Emptied before the readers and the watcher start, so lines of the previous run do not mix with
  // this one's.
  state.games.clear_log(id);
  // One buffer for both output streams, filled by the two reader threads and handed to the
  // watcher.
  auto pending = std::make_shared<launch::PendingLines>();

  std::shared_ptr<launch::LaunchLog> log;
  try {
    log = launch::LaunchLog::create(launch::launch_log_path(launch.instance_dir));
  } catch (...) {
    // No reader will take over the two pipes, so they are closed here before fail_start kills the
    // child.
    game.out.close();
    game.err.close();
    fail_start(app, state, id, child, current_error_text(), announce);
  }
  try {
    // Each thread owns its stream and shares log and buffer through shared pointers, so it may run
    // on after this coroutine has returned. Both streams need a reader, since a full pipe would
    // block the game on its next write.
    std::thread(launch::read_game_output, std::move(game.out), log, pending).detach();
    std::thread(launch::read_game_output, std::move(game.err), log, pending).detach();
  } catch (...) {
    // No thread to read its output: the game must not stay registered.
    fail_start(app, state, id, child, current_error_text(), announce);
  }

  // Marks count from the start of the launch, not from the epoch: started at 1000, checked at 1400
  // and spawned at 1650 gives "checked" 400 and "spawned" 650.
  std::vector<instance::LaunchMark> marks = {{"checked", game.checked_ms - game.started_ms},
                                             {"spawned", game.spawned_ms - game.started_ms}};
  if (announce) {
    // The page gets both marks before "running"; a warm game sends neither, but its marks still
    // reach the watcher below.
    for (const auto& [name, ms] : marks)
      app.emit("game-mark", record::write_json(launch::GameMarkEvent{id, name, ms}));
    send_state(app, id, "running", std::nullopt);
    // The FPS test leaves the launcher window as it is.
    if (!launch.bench) minimize_for_launch(app, state);
  }

  GameWatch watch;
  watch.instance_id = id;
  watch.instance_dir = launch.instance_dir;
  watch.child = child;
  watch.pending_lines = pending;
  watch.markers_path = launch.markers_path;
  watch.started_ms = game.started_ms;
  watch.marks = std::move(marks);
  watch.spawned_ms = game.spawned_ms;
  watch.bench = launch.bench;
  // Handover and watcher settle on this one value who claims a warm game, so the watcher must get
  // the warm game's own. An ordinary game keeps the default.
  if (warm) watch.shown_at_ms = warm->shown_at_ms;
  watch.arg_file = game.arg_file;
  // Looked up by instance: run_launch registered the link under this id before the start, if there
  // is one.
  watch.client_link = state.games.client_link(id);
  try {
    // Detached, because the game outlives the command that started it: the coroutine returns here
    // while the watcher stays with the process until its end.
    start_watcher(state, app, std::move(watch)).detach();
  } catch (...) {
    // Unwatched, the game would never leave the tables.
    fail_start(app, state, id, child, current_error_text(), announce);
  }
}

asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body) {
  {
    // The permit ends with this block. A warm-up holds the same gate for its whole launch, so a
    // Play waits until the warm game is either there or not, while the longer body below runs
    // without the gate.
    auto permit = co_await state.launch_gate.acquire();
    // A warm game is never used for the FPS test or to join a server or
    // world; a plain play of its own instance takes it over instead.
    if (bench || !extra_args.empty()) {
      state.services.warm->stop_instant_game(state);
    } else if (state.services.warm->show_instant_game(app, state, id)) {
      // The warm game now stands for this launch, so nothing is claimed and the body is not
      // called.
      co_return;
    }
  }

  if (!state.games.claim_launch(id)) throw Error(kAlreadyRunning);
  // Must live until the body has ended, also when it throws: it marks the instance as taken while
  // the game is not registered yet.
  launch::LaunchClaim claim(state.games, id);

  // The last argument is `instant`: a launch through this guard is one the player sees.
  auto launch = body(app, state, id, std::move(extra_args), bench, false);
  co_await std::move(launch);
}

asio::awaitable<void> stop_instance(App& state, std::string id) {
  // The request is recorded before the kill, so it is already there when the watcher sees the
  // process end.
  auto child = state.games.request_stop(id);
  // Stopping an instance that does not run is no error; the command simply succeeds.
  if (!child) co_return;
  if (!child->kill()) {
    const int err = errno;  // the signal's own failure, before poll runs
    // A game that has just ended by itself is no failure; one that still
    // runs and could not be signalled is. poll throws when it cannot tell.
    if (!child->poll()) throw sys_error(err);
  }
}

// ---- the launch body ----

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnclearCrash = "This crash does not point clearly at that mod, so it was not disabled.";

http::HttpClient launcher_client(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

// Gives nullopt when nobody is signed in or no account is found, and run_launch then plays
// offline. A failure while the token is fetched is not caught on the way and ends the launch.
asio::awaitable<std::optional<launch::LaunchAccount>> active_launch_account(App& state, AppHandle app) {
  // Nobody signed in needs no network.
  const bool signed_in = state.account_store.with(
      [](const std::shared_ptr<auth::Store>& store) { return store && store->active_account() != nullptr; });
  if (!signed_in) co_return std::nullopt;
  auth::AccountServices services = account_services(state, app);
  auto looking = auth::current_account_token(std::move(services), std::nullopt);
  std::optional<auth::Account> found = co_await std::move(looking);
  if (!found) co_return std::nullopt;
  co_return launch::LaunchAccount{found->name, found->uuid, found->mc_token};
}


// Used by choose_launch_java through the installer callback in run_launch; the download comes from
// the configured endpoint and lands under the data root.
asio::awaitable<version::JavaInstall> install_launch_java(App& state, AppHandle app, std::uint32_t major) {
  java::JavaDownloadOptions options;
  options.adoptium = state.endpoints.adoptium;
  auto installing = java::install_java_runtime(launcher_client(state), app.runtime->blocking(), state.data_root,
                                               major, std::move(options));
  co_return co_await std::move(installing);
}

asio::awaitable<void> repair_instance_files(App& state, AppHandle app, fs::path dir) {
  // Services and progress live in this frame, which is why the installation is awaited here and
  // its awaitable is not passed on to the caller.
  const version::InstallServices services = install_services(state, app);
  report::JobProgress progress;  // nobody reports the repair's stages
  auto installing = version::install_instance_files(services, state.data_root, std::move(dir), progress);
  co_await std::move(installing);
}

bool desktop_prefers_light() { return platform::system_prefers_light_theme(); }

// Without a link server in this build a launch simply has none.
std::optional<ClientPipe> no_client_link(App&, AppHandle, std::string) { return std::nullopt; }

// What a launch takes from the rest of the launcher: the services plugged
// in, each unset one replaced by the launch's own built-in way.
struct LaunchSteps {
  // The types come from Services itself, so plugged and built-in functions are interchangeable and
  // run_launch need not ask which one it calls.
  decltype(Services::account) account;
  decltype(Services::sync_mods) sync_mods;
  decltype(Services::install_java) install_java;
  decltype(Services::repair) repair;
  decltype(Services::open_client_link) open_client_link;
  decltype(Services::system_prefers_light_theme) system_prefers_light_theme;
};

// A plugged function that converts to false counts as unset; the fallback is then wrapped in the
// same type F, so the result can be called without a check.
template <class F, class D>
F or_default(const F& plugged, D fallback) {
  return plugged ? plugged : F(fallback);
}

// The braces fill LaunchSteps by position, so the order here must match the order of its members.
LaunchSteps launch_steps(const Services& s) {
  return {or_default(s.account, &active_launch_account), or_default(s.sync_mods, &sync_instance_mods),
          or_default(s.install_java, &install_launch_java), or_default(s.repair, &repair_instance_files),
          or_default(s.open_client_link, &no_client_link), or_default(s.system_prefers_light_theme, &desktop_prefers_light)};
}

// Takes the instance's link out again when the launch ends before the start
// took charge of it.
class LinkRelease {
 public:
  LinkRelease(App& state, std::string id) : state_(state), id_(std::move(id)) {}
  // Not copyable: two holders of one link would each take it out.
  LinkRelease(const LinkRelease&) = delete;
  LinkRelease& operator=(const LinkRelease&) = delete;
  ~LinkRelease() { drop_client_link(state_, id_, link_); }
  void hold(std::shared_ptr<launch::ClientLink> link) { link_ = std::move(link); }
  void hand_over() { link_.reset(); }

 private:
  App& state_;
  std::string id_;
  std::shared_ptr<launch::ClientLink> link_;
};

}  // namespace

// `meta` is the caller's object and is changed in place, so it must outlive the awaitable.
// run_launch keeps a copy from before the call to tell what was changed.
asio::awaitable<bool> sync_instance_mods(App& state, AppHandle app, fs::path dir, instance::InstanceMeta& meta,
                                         std::optional<fs::path> jar) {
  mods::CatalogueContent content(state.endpoints.modrinth, app.runtime->blocking());
  auto progress = std::make_shared<report::JobProgress>();  // the launch shows no stages
  auto syncing = client::sync_client_mods(launcher_client(state), std::move(dir), meta, progress, std::move(jar),
                                          content);
  co_return co_await std::move(syncing);
}

// "oled" comes back unchanged without asking the desktop. Any other text, an empty one included,
// depends on the callback: true gives "light", false "dark".
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light) {
  if (setting == "dark" || setting == "oled" || setting == "light") return setting;
  return prefers_light() ? "light" : "dark";
}

void minimize_for_launch(const AppHandle& app, App& state) {
  const bool wanted = state.launcher_settings.with([](const files::Settings& s) { return s.minimize_on_play; });
  if (!wanted || !app.window) return;
  try {
    // Leaving here keeps `minimized_by_launch` unset for a window the player has minimised
    // already.
    if (app.window->is_minimized()) return;
  } catch (...) {
    // Unanswered counts as not minimised.
  }
  try {
    if (!app.window->minimize()) return;
    // Set only after the window reported success, and before the memory call: if that one throws,
    // the flag still tells that the launch minimised the window.
    state.minimized_by_launch = true;
    app.window->set_webview_low_memory(true);
  } catch (...) {
    // A window that cannot be minimised leaves the flag as it was.
  }
}

asio::awaitable<void> run_launch(AppHandle app, App& state, std::string id, std::vector<std::string> extra_args,
                                 bool bench, bool instant) {
  // Resolved once and kept in this frame, because the install and repair callbacks below refer to
  // it until the game has started.
  const LaunchSteps services = launch_steps(state.services);

  asio::thread_pool& pool = app.runtime->blocking();
  const fs::path dir = files::instance_dir(state.data_root, id);
  instance::InstanceMeta meta = co_await async::run_blocking(pool, [&dir] { return instance::read_instance_meta(dir); });
  // Without a jar for this Minecraft version the client stays out of the launch, whatever the
  // record says.
  const std::optional<fs::path> jar = client::bundled_client_jar(state.client_jars, meta.minecraft);

  {
    // The sync changes `meta` in place; this copy is what its changes are measured against.
    const instance::InstanceMeta before = meta;
    auto syncing = services.sync_mods(state, app, dir, meta, jar);
    const bool changed = co_await std::move(syncing);
    if (changed) {
      // Captures by reference, which holds because the task is awaited inside this block. The
      // record it returns replaces `meta`, so the rest of the launch works with what is stored.
      auto keep = [&state, &id, &before, &meta] {
        return launch::keep_mod_changes(state.record_locks, state.data_root, id, before, meta);
      };
      meta = co_await async::run_blocking(pool, std::move(keep));
    }
  }

  auto looking = services.account(state, app);
  std::optional<launch::LaunchAccount> account = co_await std::move(looking);
  if (!account) {
    const std::string name = state.launcher_settings.with([](const files::Settings& s) { return s.offline_name; });
    account = launch::offline_account(name);
  }

  // Both are needed: a record that wants the client but has no matching jar launches as a plain
  // game.
  const bool client_in_use = meta.tarnwick_client && jar.has_value();
  // Refused before options.txt is written, the link opened or Java looked for, so a refused launch
  // leaves those alone.
  if (auto refusal = launch::client_refusal(bench, instant, client_in_use)) throw Error(std::string(*refusal));

  const std::string mode = launch::effective_window_mode(meta, bench);
  // The warm game waits in a window; the control file tells it later how to
  // show itself.
  auto write_options = [&dir, &mode, &meta, instant] {
    presets::set_fullscreen_option(dir, mode, meta.minecraft);
    // Comes second so that "windowed" is the value left in the file; `mode` itself still reaches
    // the switches below unchanged.
    if (instant) presets::set_fullscreen_option(dir, "windowed", meta.minecraft);
  };
  co_await async::run_blocking(pool, std::move(write_options));

  launch::ClientSwitches wanted{.mode = mode,
                                .minecraft = meta.minecraft,
                                .instant = instant,
                                .bench = bench,
                                .parent_pid = platform::process_id()};
  // Without the client these fields keep their defaults, and the switches follow from the five
  // values above.
  if (client_in_use) {
    wanted.client_jar = jar;
    wanted.fps_boost = meta.fps_boost;
    auto find_cape = [&state] { return skins::active_cape_file(state.data_root); };
    const std::optional<skins::ActiveCape> cape = co_await async::run_blocking(pool, std::move(find_cape));
    if (cape) {
      wanted.cape_image = cape->image;
      wanted.cape_frame_ms = cape->frame_ms;
    }
    const std::string theme = state.launcher_settings.with([](const files::Settings& s) { return s.theme; });
    wanted.theme = client_theme(theme, services.system_prefers_light_theme);
  }
  std::vector<std::string> switches = launch::client_switches(wanted);

  launch::LaunchOptions options;
  // Declared before the link is opened, so a throw in any later step of the preparation, such as
  // the choice of Java, still takes the link out.
  LinkRelease link_release(state, id);
  if (client_in_use) {
    std::optional<ClientPipe> pipe;
    // The link is optional: a failure is one line on standard error and the game starts without
    // it.
    try {
      pipe = services.open_client_link(state, app, id);
    } catch (const Error& e) {
      std::fprintf(stderr, "launcher link not available: %s\n", e.message().c_str());
    } catch (...) {
      std::fprintf(stderr, "launcher link not available: %s\n", current_error_text().c_str());
    }
    if (pipe) {
      options.env.emplace_back("TARNWICK_IPC_PIPE", pipe->name);
      options.env.emplace_back("TARNWICK_IPC_SECRET", pipe->secret);
      // The link it replaces goes at the end of this statement, outside the
      // lock: that ends the previous link's server.
      state.games.set_client_link(id, pipe->link);
      link_release.hold(pipe->link);
    }
  }

  auto prepare = [&dir, bench, instant] { return launch::prepare_launch_files(dir, bench, instant); };
  const fs::path markers = co_await async::run_blocking(pool, std::move(prepare));

  // Lets choose_launch_java fetch a runtime by its major version without knowing the launcher's
  // services.
  launch::JavaInstaller install = [&services, &state, app](std::uint32_t major) {
    return services.install_java(state, app, major);
  };
  auto choosing = launch::choose_launch_java(meta, state.data_root, dir, install);
  std::optional<fs::path> java = co_await std::move(choosing);

  auto pull = [&state, &dir, &meta] { launch::pull_synced_or_warn(state.data_root, dir, meta.synced); };
  co_await async::run_blocking(pool, std::move(pull));

  // launch_options builds a whole new object, so the link's two variables are saved here and put
  // back after the assignment; otherwise the game would start without them.
  std::vector<std::pair<std::string, std::string>> link_env = std::move(options.env);
  options = launch::launch_options(meta, std::move(*account), std::move(java), std::move(switches),
                                   std::move(extra_args), markers, instant);
  options.env = std::move(link_env);

  PreparedLaunch prepared{dir, meta, markers, std::move(options), bench, instant};
  RepairFiles repair = [&services, &state, app](fs::path folder) { return services.repair(state, app, folder); };
  link_release.hand_over();  // from here a failed start takes the link out itself
  auto starting = start_prepared_game(app, state, std::move(id), std::move(prepared), std::move(repair));
  co_await std::move(starting);
}

asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench) {
  LaunchBody body = &run_launch;
  auto launching = start_launch(app, state, std::move(id), std::move(extra_args), bench, std::move(body));
  co_await std::move(launching);
}

// No extra arguments and no bench: the one kind of launch that a waiting warm game may serve.
asio::awaitable<void> launch_instance(const AppHandle& app, App& state, std::string id) {
  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), false);
  co_await std::move(launching);
}

// With `bench` set a warm game is stopped even when it belongs to the same instance, so the test
// measures a fresh start.
asio::awaitable<void> run_fps_bench(const AppHandle& app, App& state, std::string id) {
  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), true);
  co_await std::move(launching);
}

asio::awaitable<void> play_into(const AppHandle& app, App& state, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world) {
  // Worked out before start_launch, so an error here leaves a warm game untouched. Arguments in
  // the list make start_launch stop the warm game, as it was started without them.
  std::vector<std::string> args = launch::quick_play_args(server, world);
  auto launching = start_launch(app, state, std::move(id), std::move(args), false);
  co_await std::move(launching);
}

namespace {

struct SwitchOff {
  std::exception_ptr error;
};

}  // namespace

asio::awaitable<void> disable_mod_and_retry(const AppHandle& app, App& state, std::string id, std::string file) {
  // Checked first, because the mod's file must not change under a game that uses it.
  ensure_instance_idle(state, id, "changing mods");
  const fs::path dir = files::instance_dir(state.data_root, id);
  const instance::InstanceMeta meta =
      co_await async::run_blocking(app.runtime->blocking(), [&dir] { return instance::read_instance_meta(dir); });
  // The page names the file, the record decides: if the last crash blames "a.jar" with "high" and
  // the page sends "b.jar", the request is refused. So is one without a recorded crash or with
  // lower confidence.
  const bool clear = meta.last_crash && meta.last_crash->confidence == "high" && meta.last_crash->mod_file &&
                     *meta.last_crash->mod_file == file;
  if (!clear) throw Error(kUnclearCrash);

  // The file is switched off before the crash is forgotten: if the first step throws, the crash
  // stays on record and the command can be tried again.
  auto switch_off = [&state, dir, id, file] {
    SwitchOff out;
    try {
      content::set_content_file_enabled(dir, instance::ContentKind::mod, file, false);
      instance::update_instance_meta(state.record_locks, state.data_root, id,
                                     [](instance::InstanceMeta& m) { m.last_crash.reset(); });
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  };
  SwitchOff done;
  try {
    auto blocking = async::run_blocking(app.runtime->blocking(), std::move(switch_off));
    done = co_await std::move(blocking);
  } catch (...) {
    // Only a task that could not run gets this prefix; an error of the work itself comes back in
    // `done` and is rethrown unchanged below.
    throw Error("The mod could not be switched off: " + current_error_text());
  }
  if (done.error) std::rethrow_exception(done.error);

  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), false);
  co_await std::move(launching);
}


}  // namespace tw::app
