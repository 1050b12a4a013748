#include "launch/play.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "client/jars.hpp"
#include "content/own_changes.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "files/settings.hpp"
#include "gpu/preference.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/events.hpp"
#include "launch/flow.hpp"
#include "launch/game_watch.hpp"
#include "launch/output.hpp"
#include "launch/prepare.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "skins/library.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

asio::awaitable<StartAttempt> start_java(const Launcher& l, fs::path dir, LaunchOptions options) {
  auto start = [data = l.data_root, dir = std::move(dir), options = std::move(options)] {
    StartAttempt attempt;
    try {
      attempt.game = build_launch_command(data, dir, options);
    } catch (...) {
      attempt.error = std::current_exception();
    }
    return attempt;
  };
  co_return co_await async::run_blocking(l.runtime->blocking(), std::move(start));
}

void send_state(const Launcher& l, const std::string& id, std::string state, std::optional<std::string> error) {
  auto failure = error ? report::failure_class(*error) : std::nullopt;
  l.report->emit(GameStateEvent{id, std::move(state), std::nullopt, std::move(error), std::nullopt, std::move(failure)});
}

// A start that failed leaves no trace in the tables, so the instance is
// never left "already starting or running"; the child, if there is one, is
// killed first.
[[noreturn]] void fail_start(const Launcher& l, const std::string& id, const std::shared_ptr<RunningGame>& child,
                             std::string text, bool announce) {
  if (child) {
    child->kill();
    l.games->remove_game(id, child);
    l.games->take_warm_of(child);
  }
  drop_client_link(*l.games, id);
  if (announce) send_state(l, id, "exited", text);
  throw Error(std::move(text));
}

// A blocking task that ended abnormally counts as a failed start, so the
// page still hears "exited" and nothing stays registered.
asio::awaitable<StartAttempt> start_java_guarded(const Launcher& l, fs::path dir, LaunchOptions options) {
  StartAttempt attempt;
  try {
    auto starting = start_java(l, std::move(dir), std::move(options));
    attempt = co_await std::move(starting);
  } catch (...) {
    attempt.game.reset();
    attempt.error = std::current_exception();
  }
  co_return attempt;
}

// The launch log, created (or emptied) on the blocking pool; none, with the
// error text, when it cannot be.
struct OpenedLog {
  std::shared_ptr<LaunchLog> log;
  std::string error;
};

asio::awaitable<OpenedLog> open_launch_log(const Launcher& l, fs::path dir) {
  auto open = [dir = std::move(dir)] {
    OpenedLog out;
    try {
      out.log = LaunchLog::create(launch_log_path(dir));
    } catch (...) {
      out.error = current_error_text();
    }
    return out;
  };
  OpenedLog out;
  try {
    auto opening = async::run_blocking(l.runtime->blocking(), std::move(open));
    out = co_await std::move(opening);
  } catch (...) {
    out.log.reset();
    out.error = current_error_text();
  }
  co_return out;
}

// `f` on the blocking pool, or here without a runtime.
template <class F>
asio::awaitable<std::invoke_result_t<F>> off_thread(const Launcher& l, F f) {
  if (!l.runtime) co_return f();
  co_return co_await async::run_blocking(l.runtime->blocking(), std::move(f));
}

}  // namespace

asio::awaitable<void> start_prepared_game(Launcher l, std::string id, PreparedLaunch launch) {
  const bool announce = !launch.instant;  // a warm game stays unseen by the page
  if (announce) send_state(l, id, "starting", std::nullopt);
  StartJava start = [&l, &launch] { return start_java_guarded(l, launch.instance_dir, launch.options); };
  RepairInstall mend = [&l, &launch] { return l.steps.repair(launch.instance_dir); };
  auto starting = start_with_repair(std::move(start), std::move(mend));
  StartAttempt attempt = co_await std::move(starting);
  if (attempt.error) {
    std::string text;
    try {
      std::rethrow_exception(attempt.error);
    } catch (...) {
      text = current_error_text();
    }
    fail_start(l, id, nullptr, std::move(text), announce);
  }

  SpawnedGame game = std::move(*attempt.game);
  auto child = game.child;
  std::shared_ptr<WarmGame> warm;
  if (launch.instant) {
    warm = std::make_shared<WarmGame>();
    warm->instance_id = id;
    warm->fingerprint = launch_fingerprint(l, id, launch.meta);
    warm->child = child;
    warm->started_ms = game.started_ms;
    // What the slot held goes at the end of this statement, outside the lock.
    l.games->put_warm(warm);
  } else {
    l.report->set_presence_starting(launch.meta.name, launch.meta.minecraft, game.started_ms);
    l.games->register_game(id, child);
  }
  l.games->clear_log(id);
  auto pending = std::make_shared<PendingLines>();

  auto opening = open_launch_log(l, launch.instance_dir);
  OpenedLog opened = co_await std::move(opening);
  if (!opened.log) {
    game.out.close();
    fail_start(l, id, child, std::move(opened.error), announce);
  }
  std::shared_ptr<LaunchLog> log = std::move(opened.log);
  try {
    std::thread(read_game_output, std::move(game.out), log, pending).detach();
  } catch (...) {
    // No thread to read its output: the game must not stay registered.
    fail_start(l, id, child, current_error_text(), announce);
  }

  std::vector<instance::LaunchMark> marks = {{"checked", game.checked_ms - game.started_ms},
                                             {"spawned", game.spawned_ms - game.started_ms}};
  if (announce) {
    for (const auto& [name, ms] : marks) l.report->emit(GameMarkEvent{id, name, ms});
    send_state(l, id, "running", std::nullopt);
    if (!launch.bench) l.report->minimize_for_launch();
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
  watch.client_jar = launch.client_jar;
  if (warm) watch.shown_at_ms = warm->shown_at_ms;
  watch.arg_file = game.arg_file;
  watch.client_link = l.games->client_link(id);
  try {
    start_watcher(l, std::move(watch)).detach();
  } catch (...) {
    // Unwatched, the game would never leave the tables.
    fail_start(l, id, child, current_error_text(), announce);
  }
}

asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                   LaunchBody body) {
  {
    auto permit = co_await l.launch_gate->acquire();
    // A warm game is never used for the FPS test or to join a server or
    // world; a plain play of its own instance takes it over instead. Both
    // read and write the instance's files: on the blocking pool.
    const bool plain = !bench && extra_args.empty();
    auto decide = [&l, &id, plain] {
      if (!plain) {
        l.steps.stop_instant_game();
        return false;
      }
      return l.steps.show_instant_game(id);
    };
    auto deciding = off_thread(l, std::move(decide));
    const bool shown = co_await std::move(deciding);
    if (shown) co_return;
  }

  if (!l.games->claim_launch(id)) throw Error(kAlreadyRunning);
  LaunchClaim claim(*l.games, id);

  auto launch = body(l, id, std::move(extra_args), bench, false);
  co_await std::move(launch);
}

asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench) {
  LaunchBody body = &run_launch;
  auto launching = start_launch(std::move(l), std::move(id), std::move(extra_args), bench, std::move(body));
  co_await std::move(launching);
}

asio::awaitable<void> stop_instance(GameTables& games, std::string id) {
  auto child = games.request_stop(id);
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

// Takes the instance's link out again when the launch ends before the start
// took charge of it.
class LinkRelease {
 public:
  LinkRelease(GameTables& games, std::string id) : games_(games), id_(std::move(id)) {}
  LinkRelease(const LinkRelease&) = delete;
  LinkRelease& operator=(const LinkRelease&) = delete;
  ~LinkRelease() { drop_client_link(games_, id_, link_); }
  void hold(std::shared_ptr<ClientLink> link) { link_ = std::move(link); }
  void hand_over() { link_.reset(); }

 private:
  GameTables& games_;
  std::string id_;
  std::shared_ptr<ClientLink> link_;
};

}  // namespace

std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light) {
  if (setting == "dark" || setting == "oled" || setting == "light") return setting;
  return prefers_light() ? "light" : "dark";
}

asio::awaitable<void> run_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                 bool instant) {
  asio::thread_pool& pool = l.runtime->blocking();
  const fs::path dir = files::instance_dir(l.data_root, id);
  instance::InstanceMeta meta = co_await async::run_blocking(pool, [&dir] { return instance::read_instance_meta(dir); });
  const std::optional<fs::path> jar = client::bundled_client_jar(*l.client_jars, meta.minecraft);

  {
    const instance::InstanceMeta before = meta;
    auto syncing = l.steps.sync_mods(dir, meta, jar);
    const bool changed = co_await std::move(syncing);
    if (changed) {
      auto keep = [&l, &id, &before, &meta] {
        return content::keep_own_changes(*l.record_locks, l.data_root, id, before, meta);
      };
      meta = co_await async::run_blocking(pool, std::move(keep));
    }
  }

  auto looking = l.steps.account();
  std::optional<LaunchAccount> account = co_await std::move(looking);
  if (!account) {
    const std::string name = l.settings->with([](const files::Settings& s) { return s.offline_name; });
    account = offline_account(name);
  }

  const bool client_in_use = meta.tarnwick_client && jar.has_value();
  if (auto refusal = client_refusal(bench, instant, client_in_use)) throw Error(std::string(*refusal));

  const std::string mode = effective_window_mode(meta, bench);
  auto write_options = [&l, &id, &dir, &mode, &meta, instant] {
    write_window_options(*l.options_locks, id, dir, mode, meta.minecraft, instant);
  };
  co_await async::run_blocking(pool, std::move(write_options));

  ClientSwitches wanted{.mode = mode,
                        .minecraft = meta.minecraft,
                        .instant = instant,
                        .bench = bench,
                        .parent_pid = platform::process_id()};
  if (client_in_use) {
    wanted.client_jar = jar;
    wanted.fps_boost = meta.fps_boost;
    auto find_cape = [&l] { return skins::active_cape_file(l.data_root); };
    const std::optional<skins::ActiveCape> cape = co_await async::run_blocking(pool, std::move(find_cape));
    if (cape) {
      wanted.cape_image = cape->image;
      wanted.cape_frame_ms = cape->frame_ms;
    }
    const std::string theme = l.settings->with([](const files::Settings& s) { return s.theme; });
    wanted.theme = client_theme(theme, l.steps.prefers_light_theme);
  }
  std::vector<std::string> switches = client_switches(wanted);

  LaunchOptions options;
  LinkRelease link_release(*l.games, id);
  if (client_in_use) {
    std::optional<ClientPipe> pipe;
    try {
      pipe = l.steps.open_client_link(id);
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
      l.games->set_client_link(id, pipe->link);
      link_release.hold(pipe->link);
    }
  }

  auto prepare = [&dir, bench, instant] { return prepare_launch_files(dir, bench, instant); };
  const fs::path markers = co_await async::run_blocking(pool, std::move(prepare));

  JavaInstaller install = [&l](std::uint32_t major) { return l.steps.install_java(major); };
  auto choosing = choose_launch_java(meta, l.data_root, dir, install, &pool);
  std::optional<fs::path> java = co_await std::move(choosing);

  auto pull = [&l, &dir, &meta] { pull_synced_or_warn(l.data_root, dir, meta.synced); };
  co_await async::run_blocking(pool, std::move(pull));

  // The program that will run: the override or the chosen Java, else the
  // description's own. Marked fast, it runs on the high-performance GPU.
  auto offload = [&dir, java] {
    try {
      const fs::path program = java ? *java : fs::path(instance::read_instance_spec(dir).java);
      return gpu::offload_env(gpu::user_preference_file(), program, platform::nvidia_driver_loaded());
    } catch (const Error&) {
      return std::vector<std::pair<std::string, std::string>>{};
    }
  };
  auto offload_vars = co_await async::run_blocking(pool, std::move(offload));

  std::vector<std::pair<std::string, std::string>> link_env = std::move(options.env);
  link_env.insert(link_env.end(), offload_vars.begin(), offload_vars.end());
  options = launch_options(meta, std::move(*account), std::move(java), std::move(switches), std::move(extra_args),
                           markers, instant);
  options.env = std::move(link_env);

  PreparedLaunch prepared{dir, meta, markers, std::move(options), bench, instant,
                          client_in_use ? jar : std::nullopt};
  link_release.hand_over();  // from here a failed start takes the link out itself
  auto starting = start_prepared_game(l, std::move(id), std::move(prepared));
  co_await std::move(starting);
}

namespace {

struct SwitchOff {
  std::exception_ptr error;
};

}  // namespace

asio::awaitable<void> disable_mod_and_retry(Launcher l, std::string id, std::string file) {
  const fs::path dir = files::instance_dir(l.data_root, id);
  const instance::InstanceMeta meta =
      co_await async::run_blocking(l.runtime->blocking(), [&dir] { return instance::read_instance_meta(dir); });
  const bool clear = meta.last_crash && meta.last_crash->confidence == "high" && meta.last_crash->mod_file &&
                     *meta.last_crash->mod_file == file;
  if (!clear) throw Error(kUnclearCrash);

  auto switch_off = [&l, dir, id, file] {
    SwitchOff out;
    try {
      content::set_content_file_enabled(dir, instance::ContentKind::mod, file, false);
      instance::update_instance_meta(*l.record_locks, l.data_root, id,
                                     [](instance::InstanceMeta& m) { m.last_crash.reset(); });
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  };
  SwitchOff done;
  try {
    auto blocking = async::run_blocking(l.runtime->blocking(), std::move(switch_off));
    done = co_await std::move(blocking);
  } catch (...) {
    throw Error("The mod could not be switched off: " + current_error_text());
  }
  if (done.error) std::rethrow_exception(done.error);

  std::vector<std::string> none;
  auto launching = start_launch(std::move(l), std::move(id), std::move(none), false);
  co_await std::move(launching);
}

}  // namespace tw::launch
