/*
 * Takes the page's launch commands from the call to a watched game process and enters them in the
 * command table. The play commands pass start_launch, which settles the warm game, claims the
 * instance and runs a body; run_launch prepares everything and start_prepared_game spawns, repairs
 * once if needed and hands over to the watcher. State is shared through App's tables, reached by
 * callbacks that run under each table's lock. An instance is first held in launching_ids, then in
 * running_games, and each failure path has to undo what was entered.
 */
#include "lib/launch_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>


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
#include "launch/hooks.hpp"
#include "launch/output.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"
#include "lib/account_commands.hpp"
#include "lib/install_services.hpp"
#include "lib/launch_watch.hpp"
#include "lib/shell_commands.hpp"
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

namespace tw::lib {
namespace {

// Looked for in the text of a start error to decide whether a repair is worth trying. The words
// must match what the launch builder writes: with another wording there the repair would silently
// never run.
constexpr std::string_view kRepairWords = "run install again";
constexpr const char* kRepairFailed =
    "Game files changed and the automatic repair failed; try Repair in the instance settings";

// The outcome of one start as data. After start_java_guarded either `game` or `error` is set;
// callers test `error` first and then take the game without a check.
struct StartAttempt {
  std::optional<launch::SpawnedGame> game;
  std::exception_ptr error;
};

// Runs the blocking spawn on the pool. Errors of the build are caught inside the task and returned
// in the attempt, while an exception of run_blocking itself passes through to start_java_guarded.
asio::awaitable<StartAttempt> start_java(App& state, const AppHandle& app, std::filesystem::path dir,
                                         launch::LaunchOptions options) {
  // Holds its own copies, since the task runs on a pool thread and should not lean on the
  // coroutine's parameters.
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

// Needs a non-null pointer, as rethrowing an empty exception_ptr is undefined; the caller tests
// attempt.error first. A message such as "x.jar changed, run install again" gives true; other
// messages and exceptions that are not an Error give false.
bool wants_repair(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.message().find(kRepairWords) != std::string::npos;
  } catch (...) {
    return false;
  }
}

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
    state.running_games.with([&](auto& games) {
      auto it = games.find(id);
      // Erased only if the entry is still this very child; an entry that has come to hold another
      // game under the same id stays.
      if (it != games.end() && it->second == child) games.erase(it);
    });
    state.warm_game.with([&](auto& warm) {
      // The same test for the warm slot: a warm game that replaced this one is left in place.
      if (warm && warm->child == child) warm.reset();
    });
  }
  drop_client_link(state, id);
  // `text` is copied for the event because the next line moves it into the exception; page and
  // caller get the same words.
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
    // Clears whatever game the attempt held, to keep the rule that an attempt with an error has
    // none.
    attempt.game.reset();
    attempt.error = std::current_exception();
  }
  co_return attempt;
}

// The watcher's way back to the launcher window.
class WindowLaunchHooks final : public launch::LaunchHooks {
 public:
  // Keeps its own copy of the handle, because the watcher goes on using these hooks long after the
  // launch coroutine has returned.
  explicit WindowLaunchHooks(AppHandle app) : app_(std::move(app)) {}
  void set_webview_low_memory(bool low) override {
    // An application without a window is allowed here; both hooks then do nothing.
    if (app_.window) app_.window->set_webview_low_memory(low);
  }
  void restore_main_window() override {
    if (app_.window) app_.window->restore();
  }

 private:
  AppHandle app_;
};

}  // namespace

// Starts Java at most twice: a first error that asks for an installation leads to one repair and
// one more start, any other error ends the launch at once. Only after a successful start are the
// tables touched, so an early failure has just the link to undo.
asio::awaitable<void> start_prepared_game(const AppHandle& app, App& state, std::string id, PreparedLaunch launch,
                                          RepairFiles repair) {
  const bool announce = !launch.instant;  // a warm game stays unseen by the page
  if (announce) send_state(app, id, "starting", std::nullopt);
  StartAttempt attempt = co_await start_java_guarded(state, app, launch.instance_dir, launch.options);
  if (attempt.error && wants_repair(attempt.error)) {
    // Carried out of the handler, since co_await is not allowed inside a catch block and the
    // second start below has to wait.
    std::exception_ptr repair_error;
    try {
      auto repairing = repair(launch.instance_dir);
      co_await std::move(repairing);
    } catch (...) {
      repair_error = std::current_exception();
    }
    if (repair_error) {
      try {
        // Rethrown to sort by type: a tw::Error keeps its own message and gets the advice as
        // context, anything else becomes a new Error made of the advice, a colon and its text.
        std::rethrow_exception(repair_error);
      } catch (Error& e) {
        e.add_context(kRepairFailed);
        attempt.error = std::make_exception_ptr(e);
      } catch (...) {
        attempt.error = std::make_exception_ptr(Error(std::string(kRepairFailed) + ": " + current_error_text()));
      }
    } else {
      // The second start's result is final, whatever it says.
      attempt = co_await start_java_guarded(state, app, launch.instance_dir, launch.options);
    }
  }
  if (attempt.error) {
    std::string text;
    try {
      std::rethrow_exception(attempt.error);
    } catch (...) {
      text = current_error_text();
    }
    // There is no child to kill and no table entry yet, but the link opened by run_launch is
    // dropped and the page hears "exited".
    fail_start(app, state, id, nullptr, std::move(text), announce);
  }

  launch::SpawnedGame game = std::move(*attempt.game);
  auto child = game.child;
  std::shared_ptr<launch::WarmGame> warm;
  if (launch.instant) {
    warm = std::make_shared<launch::WarmGame>();
    warm->instance_id = id;
    warm->fingerprint = launch_fingerprint(state, id, launch.meta);
    warm->child = child;
    warm->started_ms = game.started_ms;
    // Receives the slot's former content, so that its destructor does not run while the slot's
    // lock is held.
    std::shared_ptr<launch::WarmGame> replaced;
    state.warm_game.with([&](std::shared_ptr<launch::WarmGame>& slot) {
      replaced = std::move(slot);
      slot = warm;
    });
    // `replaced` goes here, outside the lock.
  } else {
    // Presence and registration are for games the player asked for; a warm game gets neither at
    // this point.
    state.hooks->set_presence_starting(launch.meta.name, launch.meta.minecraft, game.started_ms);
    // Entered while start_launch still holds the id in launching_ids, so there is no moment in
    // which the instance looks free.
    state.running_games.with([&](auto& games) { games[id] = child; });
  }
  // Also creates the entry for an instance that has no log yet; an old log is emptied before new
  // output can arrive.
  state.game_logs.with([&](auto& logs) { logs[id].clear(); });
  // Shared by the two readers, which fill it, and the watcher, which gets it below.
  auto pending = std::make_shared<launch::PendingLines>();

  std::shared_ptr<launch::LaunchLog> log;
  try {
    log = launch::LaunchLog::create(launch::launch_log_path(launch.instance_dir));
  } catch (...) {
    // Without a log no reader starts, so both pipe ends are closed here and the child is then
    // killed by fail_start.
    game.out.close();
    game.err.close();
    fail_start(app, state, id, child, current_error_text(), announce);
  }
  try {
    // One thread for each stream, as each read blocks: a stream nobody reads would fill its pipe
    // and stall the game. Log and buffer are shared pointers, so the detached threads need nothing
    // from this frame.
    std::thread(launch::read_game_output, std::move(game.out), log, pending).detach();
    std::thread(launch::read_game_output, std::move(game.err), log, pending).detach();
  } catch (...) {
    // No thread to read its output: the game must not stay registered.
    fail_start(app, state, id, child, current_error_text(), announce);
  }

  // Milliseconds since the launch began: started_ms 5000, checked_ms 5300 and spawned_ms 5450 give
  // 300 and 450.
  std::vector<instance::LaunchMark> marks = {{"checked", game.checked_ms - game.started_ms},
                                             {"spawned", game.spawned_ms - game.started_ms}};
  if (announce) {
    for (const auto& [name, ms] : marks)
      app.emit("game-mark", record::write_json(launch::GameMarkEvent{id, name, ms}));
    send_state(app, id, "running", std::nullopt);
    // The FPS test keeps the launcher window where it is, and a warm game does not reach this
    // line.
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
  // The handover and the watcher decide on this value which of them claims a warm game, so both
  // must work on the same one.
  if (warm) watch.shown_at_ms = warm->shown_at_ms;
  watch.arg_file = game.arg_file;
  // find and not operator[], so that an instance without a link does not gain an empty entry.
  watch.client_link = state.client_links.with([&](auto& links) -> std::shared_ptr<launch::ClientLink> {
    auto it = links.find(id);
    return it == links.end() ? nullptr : it->second;
  });
  watch.hooks = std::make_shared<WindowLaunchHooks>(app);
  try {
    // From here the watcher owns the end of the run; the coroutine returns while the game is still
    // playing.
    start_watcher(state, app, std::move(watch)).detach();
  } catch (...) {
    // Unwatched, the game would never leave the tables.
    fail_start(app, state, id, child, current_error_text(), announce);
  }
}

// False means the instance is taken. After a true result the id must be erased again, which
// start_launch leaves to LaunchingEntry.
bool claim_launching(App& state, const std::string& id) {
  const bool running = state.running_games.with([&](const auto& games) { return games.count(id) > 0; });
  if (running) return false;
  // Tested and inserted under one lock: of two starts that both passed the
  // look-up above only one gets in.
  return state.launching_ids.with([&](auto& ids) { return ids.insert(id).second; });
}

// Runs on success, refusal and exception alike. By then a started game is in running_games, and a
// failed one is in neither table, so the player can try again.
LaunchingEntry::~LaunchingEntry() {
  state_.launching_ids.with([&](auto& ids) { ids.erase(id_); });
}

asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body) {
  {
    // Held only for the decision about the warm game. Since a warm-up keeps this gate for its
    // whole launch, the question is asked before or after it and never halfway.
    auto permit = co_await state.launch_gate.acquire();
    // A warm game is never used for the FPS test or to join a server or
    // world; a plain play of its own instance takes it over instead.
    if (bench || !extra_args.empty()) {
      state.hooks->stop_instant_game(state);
    } else if (state.hooks->show_instant_game(app, state, id)) {
      // The handed-over game is the launch: no claim is made and the body does not run.
      co_return;
    }
  }

  if (!claim_launching(state, id)) throw Error(kAlreadyRunning);
  // May only be made after claim_launching said true; made earlier, its destructor would erase the
  // claim of the launch that got in first.
  LaunchingEntry entry(state, id);

  // Passes false for `instant`, so the page hears about this launch.
  auto launch = body(app, state, id, std::move(extra_args), bench, false);
  co_await std::move(launch);
}

asio::awaitable<void> stop_instance(App& state, std::string id) {
  // Copies the shared pointer out, so the process handle stays valid even if the watcher removes
  // the entry meanwhile.
  auto child = state.running_games.with([&](auto& games) -> std::shared_ptr<launch::RunningGame> {
    auto it = games.find(id);
    return it == games.end() ? nullptr : it->second;
  });
  // Nothing running means nothing to stop and no request recorded, so no stale request waits for
  // the next run. A warm game is not in this table and is not touched.
  if (!child) co_return;
  // Recorded before the kill, so that the request can be seen by the time the process ends.
  state.stop_requests.with([&](auto& ids) { ids.insert(id); });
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

constexpr const char* kPickServerOrWorld = "Pick a server or a world.";
constexpr const char* kUnclearCrash = "This crash does not point clearly at that mod, so it was not disabled.";

// Uses the client plugged into the state, else makes a default one.
http::HttpClient launcher_client(const App& state) {
  return state.web_client ? *state.web_client : http::http_client();
}

// An empty result leads to the offline account in run_launch. An exception from the token look-up
// is not turned into an empty result, so it ends the launch.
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

// Works on the caller's `meta` in place; the caller needs its own earlier copy to find out what
// changed, and must keep `meta` alive until the await ends.
asio::awaitable<bool> sync_instance_mods(App& state, AppHandle app, fs::path dir, instance::InstanceMeta& meta,
                                         std::optional<fs::path> jar) {
  mods::CatalogueContent content(state.endpoints.modrinth, app.runtime->blocking());
  auto progress = std::make_shared<report::JobProgress>();  // the launch shows no stages
  auto syncing = client::sync_client_mods(launcher_client(state), std::move(dir), meta, progress, std::move(jar),
                                          content);
  co_return co_await std::move(syncing);
}

asio::awaitable<version::JavaInstall> install_launch_java(App& state, AppHandle app, std::uint32_t major) {
  java::JavaDownloadOptions options;
  options.adoptium = state.endpoints.adoptium;
  auto installing = java::install_java_runtime(launcher_client(state), app.runtime->blocking(), state.data_root,
                                               major, std::move(options));
  co_return co_await std::move(installing);
}

asio::awaitable<void> repair_instance_files(App& state, AppHandle app, fs::path dir) {
  // Services and progress are locals of this coroutine, so the installation has to be awaited
  // here, while they still exist.
  const version::InstallServices services = install_services(state, app);
  report::JobProgress progress;  // nobody reports the repair's stages
  auto installing = version::install_instance_files(services, state.data_root, std::move(dir), progress);
  co_await std::move(installing);
}

bool desktop_prefers_dark() { return platform::system_prefers_dark(); }

// The throw is expected: run_launch catches it, prints one line and starts the game without a
// link.
ClientPipe no_client_link(App&, AppHandle, std::string) {
  throw Error("the in-game link is not available in this build");
}

// The record after the mods were prepared, re-read under its lock with only
// the preparation's own changes applied, so a change made meanwhile stays.
instance::InstanceMeta keep_mod_changes(App& state, const std::string& id, const instance::InstanceMeta& before,
                                        const instance::InstanceMeta& after) {
  return instance::update_instance_meta(state.record_locks, state.data_root, id, [&](instance::InstanceMeta& m) {
    // Writes only entries that are new or differ. With before {a:1, b:1} and after {a:2, c:1}, `a`
    // and `c` are written and `b` is erased below, while an entry `d` that someone added to the
    // stored record meanwhile stays.
    for (const auto& [key, ref] : after.content) {
      auto was = before.content.find(key);
      if (was == before.content.end() || !(was->second == ref)) m.content[key] = ref;
    }
    for (const auto& [key, ref] : before.content) {
      if (after.content.count(key)) continue;
      m.content.erase(key);
      // The cached hash goes with its content entry, so none is left for a mod that is gone.
      m.hash_cache.erase(key);
    }
    // Only removals are carried over here: a name that was managed before and is not any more
    // leaves the stored list, and other names in it stay.
    for (const auto& dropped : before.managed)
      if (std::find(after.managed.begin(), after.managed.end(), dropped) == after.managed.end())
        std::erase(m.managed, dropped);
  });
}

// Takes the instance's link out again when the launch ends before the start
// took charge of it.
class LinkRelease {
 public:
  LinkRelease(App& state, std::string id) : state_(state), id_(std::move(id)) {}
  // Copying is ruled out because each copy's destructor would take the link out.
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

// Makes a name-based UUID from the text: the MD5 digest is 16 bytes, and two of them then get the
// version and variant bits.
std::string md5_uuid_hex(std::string_view text) {
  std::string md;
  try {
    md = digest::of(digest::Algorithm::md5, text);
  } catch (const Error&) {
    throw Error("cannot make the offline player's id");
  }
  // Only the upper bits are replaced: a sixth byte (counted from zero) of 0xab becomes 0x3b, and
  // an eighth of 0xff becomes 0xbf.
  md[6] = static_cast<char>((md[6] & 0x0f) | 0x30);  // version 3: name-based with MD5
  md[8] = static_cast<char>((md[8] & 0x3f) | 0x80);  // the standard variant
  return digest::to_hex(md);
}

}  // namespace

// The built-in steps, used when none are plugged in. The static object is built once and lives
// until the program ends, so run_launch may keep a reference to it. The initialisers go by
// position and must follow the member order of LaunchServices.
const LaunchServices& default_launch_services() {
  static const LaunchServices services{&active_launch_account, &sync_instance_mods, &install_launch_java,
                                       &repair_instance_files, &no_client_link, &desktop_prefers_dark};
  return services;
}

// The three known settings pass through without a question to the desktop. Everything else, an
// empty text included, becomes "dark" or "light" by the callback's answer.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_dark) {
  if (setting == "dark" || setting == "oled" || setting == "light") return setting;
  return prefers_dark() ? "dark" : "light";
}

// The same name gives the same id on each launch, and a change of one letter's case gives another.
// The third field is the token of a signed-in account; "0" fills it here.
launch::LaunchAccount offline_account(const std::string& name) {
  // The game's own offline id: "OfflinePlayer:" and the name, hashed.
  return {name, md5_uuid_hex("OfflinePlayer:" + name), "0"};
}

void minimize_for_launch(const AppHandle& app, App& state) {
  const bool wanted = state.launcher_settings.with([](const files::Settings& s) { return s.minimize_on_play; });
  if (!wanted || !app.window) return;
  try {
    // A window that is minimised already is not marked, so the launch does not claim what the
    // player did.
    if (app.window->is_minimized()) return;
  } catch (...) {
    // Unanswered counts as not minimised.
  }
  try {
    if (!app.window->minimize()) return;
    // Follows the successful minimise and precedes the memory call, so the flag is right even if
    // that call throws.
    state.minimized_by_launch = true;
    app.window->set_webview_low_memory(true);
  } catch (...) {
    // A window that cannot be minimised leaves the flag as it was.
  }
}

asio::awaitable<void> run_launch(AppHandle app, App& state, std::string id, std::vector<std::string> extra_args,
                                 bool bench, bool instant) {
  // The shared pointer keeps plugged-in services alive for the whole launch, even if the state
  // gets others meanwhile; `services` and the callbacks below only refer to them.
  const std::shared_ptr<const LaunchServices> held = state.launch_services;
  const LaunchServices& services = held ? *held : default_launch_services();

  const fs::path dir = files::instance_dir(state.data_root, id);
  instance::InstanceMeta meta = instance::read_instance_meta(dir);
  const std::optional<fs::path> jar = client::bundled_client_jar(state.client_jars, meta.minecraft);

  {
    // Kept as the basis for keep_mod_changes, since the sync overwrites `meta`.
    const instance::InstanceMeta before = meta;
    auto syncing = services.sync_mods(state, app, dir, meta, jar);
    const bool changed = co_await std::move(syncing);
    // `meta` becomes the record as stored, including changes made by others during the sync.
    if (changed) meta = keep_mod_changes(state, id, before, meta);
  }

  auto looking = services.account(state, app);
  std::optional<launch::LaunchAccount> account = co_await std::move(looking);
  if (!account) {
    const std::string name = state.launcher_settings.with([](const files::Settings& s) { return s.offline_name; });
    account = offline_account(name);
  }

  // A wish for the client counts only with a jar for this Minecraft version. The dereference of
  // `jar` further down relies on this.
  const bool client_in_use = meta.tarnwick_client && jar.has_value();
  // Comes before the options file, the link and Java, so a refused launch has not touched them.
  if (auto refusal = launch::client_refusal(bench, instant, client_in_use)) throw Error(std::string(*refusal));

  const std::string mode = launch::effective_window_mode(meta, bench);
  presets::set_fullscreen_option(dir, mode, meta.minecraft);

  std::vector<std::string> switches;
  if (instant) {
    // The warm game waits in a window; the control file tells it later how
    // to show itself.
    presets::set_fullscreen_option(dir, "windowed", meta.minecraft);
    switches.emplace_back("-Dtarnwick.instant=true");
    // Gives the hidden game the process id of the launcher that started it.
    switches.push_back(fmt::format("-Dtarnwick.instant.parent={}", platform::process_id()));
  }
  // Where the mode depends on the client and the client is not in use, the launch is refused; it
  // does not fall back to another window mode.
  if (launch::borderless_needs_client(mode, meta.minecraft)) {
    if (!client_in_use) throw Error(std::string(launch::kBorderlessNeedsClient));
    switches.emplace_back("-Dtarnwick.borderless=true");
  }
  if (client_in_use) {
    switches.push_back("-Dfabric.addMods=" + text::path_text(*jar));
    switches.push_back(fmt::format("-Dtarnwick.fpsBoost={}", meta.fps_boost ? "true" : "false"));
    if (auto cape = skins::active_cape_file(state.data_root)) {
      switches.push_back("-Dtarnwick.cape=" + text::path_text(cape->image));
      // The frame time is optional; a cape without one adds just the image switch.
      if (cape->frame_ms) switches.push_back(fmt::format("-Dtarnwick.cape.frameMs={}", *cape->frame_ms));
    }
    const std::string theme = state.launcher_settings.with([](const files::Settings& s) { return s.theme; });
    switches.push_back("-Dtarnwick.theme=" + client_theme(theme, services.system_prefers_dark));
  }
  if (bench) switches.emplace_back("-Dtarnwick.fpsbench=true");

  launch::LaunchOptions options;
  // Stands before the opening of the link, so an exception in any later preparation step removes
  // the link on the way out.
  LinkRelease link_release(state, id);
  if (client_in_use) {
    std::optional<ClientPipe> pipe;
    // Failing to open the link does not fail the launch: `pipe` stays empty and the variables are
    // not set.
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
      std::shared_ptr<launch::ClientLink> replaced;
      state.client_links.with([&](auto& links) {
        // Creates the slot on first use. The old link is moved out and the new one put in under
        // one lock, so a reader sees one or the other.
        auto& slot = links[id];
        replaced = std::move(slot);
        slot = pipe->link;
      });
      link_release.hold(pipe->link);
      replaced.reset();  // outside the lock: ends the previous link's server
    }
  }

  const fs::path markers = launch::prepare_launch_files(dir, bench, instant);

  // choose_launch_java can call this to have a runtime of the given major version installed,
  // without knowing where it comes from.
  launch::JavaInstaller install = [&services, &state, app](std::uint32_t major) {
    return services.install_java(state, app, major);
  };
  auto choosing = launch::choose_launch_java(meta, state.data_root, dir, install);
  std::optional<fs::path> java = co_await std::move(choosing);

  launch::pull_synced_or_warn(state.data_root, dir, meta.synced);

  // The fields are set one by one on the existing object, so the link's variables already in `env`
  // are kept.
  options.account = std::move(*account);
  options.memory_mb = meta.memory_mb;
  // An empty setting in the record stands for "auto".
  options.gc = meta.gc.empty() ? "auto" : meta.gc;
  options.app_cds = meta.app_cds;
  options.java_path = std::move(java);
  options.extra_jvm_args = std::move(switches);
  options.extra_game_args = std::move(extra_args);
  options.bench_out = markers;
  // Only the warm game starts at low priority; the handover later gives it back its normal one.
  options.low_priority = instant;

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

// The plain play: without arguments and bench, start_launch may answer it with the warm game.
asio::awaitable<void> launch_instance(const AppHandle& app, App& state, std::string id) {
  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), false);
  co_await std::move(launching);
}

// `bench` rules out the warm game, also one of the same instance, so the test always runs in a
// newly started process.
asio::awaitable<void> run_fps_bench(const AppHandle& app, App& state, std::string id) {
  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), true);
  co_await std::move(launching);
}

// The server wins when both are given. "  host " becomes --quickPlayMultiplayer with "host"; a
// server of blanks counts as none and the world is tried. A world such as "a/b" is refused,
// because a folder name has no separator, and world names are not trimmed.
std::vector<std::string> quick_play_args(const std::optional<std::string>& server,
                                         const std::optional<std::string>& world) {
  if (server) {
    const std::string_view trimmed = text::trim(*server);
    if (!trimmed.empty()) return {"--quickPlayMultiplayer", std::string(trimmed)};
  }
  if (world && !world->empty() && world->find('/') == std::string::npos && world->find('\\') == std::string::npos)
    return {"--quickPlaySingleplayer", *world};
  throw Error(kPickServerOrWorld);
}

asio::awaitable<void> play_into(const AppHandle& app, App& state, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world) {
  // Throws before start_launch is called, so a missing or refused choice neither stops a warm game
  // nor claims the instance.
  std::vector<std::string> args = quick_play_args(server, world);
  auto launching = start_launch(app, state, std::move(id), std::move(args), false);
  co_await std::move(launching);
}

namespace {

struct SwitchOff {
  std::exception_ptr error;
};

}  // namespace

asio::awaitable<void> disable_mod_and_retry(const AppHandle& app, App& state, std::string id, std::string file) {
  // A mod file must not be changed while a game of this instance runs or starts, so this comes
  // before anything else.
  ensure_instance_idle(state, id, "changing mods");
  const fs::path dir = files::instance_dir(state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(dir);
  // Confidence, recorded file and the file named by the page must all fit. If the page still shows
  // an older crash and sends another file, nothing is switched off.
  const bool clear = meta.last_crash && meta.last_crash->confidence == "high" && meta.last_crash->mod_file &&
                     *meta.last_crash->mod_file == file;
  if (!clear) throw Error(kUnclearCrash);

  auto switch_off = [&state, dir, id, file] {
    SwitchOff out;
    try {
      // First the file, then the record: when the file cannot be switched off, the crash stays
      // recorded and the player can ask again.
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
    throw Error("The mod could not be switched off: " + current_error_text());
  }
  // The work's own error reaches the page in its own words; the prefix above is only for a task
  // that could not be run.
  if (done.error) std::rethrow_exception(done.error);

  std::vector<std::string> none;
  auto launching = start_launch(app, state, std::move(id), std::move(none), false);
  co_await std::move(launching);
}

// The name lists follow the parameter order of the functions, so a new parameter needs its name at
// the same place here.
void register_launch_commands(CommandTable& table) {
  table.add({
      async_command<&launch_instance>("launch_instance", {"app", "state", "id"}),
      async_command<&run_fps_bench>("run_fps_bench", {"app", "state", "id"}),
      async_command<&play_into>("play_into", {"app", "state", "id", "server", "world"}),
      async_command<&disable_mod_and_retry>("disable_mod_and_retry", {"app", "state", "id", "file"}),
      async_command<&stop_instance>("stop_instance", {"state", "id"}),
  });
}

}  // namespace tw::lib
