#include "lib/launch_commands.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "launch/events.hpp"
#include "launch/output.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"
#include "lib/launch_watch.hpp"
#include "record/record.hpp"

// g++ 12 at -O2 pairs asio's coroutine frame operator new and delete wrongly
// in the start and warns about its own pairing (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tw::lib {
namespace {

constexpr const char* kAlreadyRunning = "This instance is already starting or running.";

// Takes the id out of `launching_ids` on every way out of the launch body.
class LaunchingEntry {
 public:
  LaunchingEntry(App& state, std::string id) : state_(state), id_(std::move(id)) {}
  LaunchingEntry(const LaunchingEntry&) = delete;
  LaunchingEntry& operator=(const LaunchingEntry&) = delete;
  ~LaunchingEntry() {
    state_.launching_ids.with([&](auto& ids) { ids.erase(id_); });
  }

 private:
  App& state_;
  std::string id_;
};

constexpr std::string_view kRepairWords = "run install again";
constexpr const char* kRepairFailed =
    "Game files changed and the automatic repair failed; try Repair in the instance settings";

struct StartAttempt {
  std::optional<launch::SpawnedGame> game;
  std::exception_ptr error;
};

asio::awaitable<StartAttempt> start_java(App& state, const AppHandle& app, std::filesystem::path dir,
                                         launch::LaunchOptions options) {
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
                             const std::shared_ptr<launch::RunningGame>& child, std::string text) {
  if (child) {
    child->kill();
    state.running_games.with([&](auto& games) {
      auto it = games.find(id);
      if (it != games.end() && it->second == child) games.erase(it);
    });
    state.warm_game.with([&](auto& warm) {
      if (warm && warm->child == child) warm.reset();
    });
  }
  auto link = state.client_links.with([&](auto& links) {
    std::shared_ptr<launch::ClientLink> out;
    auto it = links.find(id);
    if (it != links.end()) {
      out = std::move(it->second);
      links.erase(it);
    }
    return out;
  });
  link.reset();  // outside the lock: dropping it ends its pipe server
  send_state(app, id, "exited", text);
  throw Error(std::move(text));
}

}  // namespace

asio::awaitable<void> start_prepared_game(const AppHandle& app, App& state, std::string id, PreparedLaunch launch,
                                          RepairFiles repair) {
  send_state(app, id, "starting", std::nullopt);
  auto first = start_java(state, app, launch.instance_dir, launch.options);
  StartAttempt attempt = co_await std::move(first);
  if (attempt.error && wants_repair(attempt.error)) {
    std::exception_ptr repair_error;
    try {
      auto repairing = repair(launch.instance_dir);
      co_await std::move(repairing);
    } catch (...) {
      repair_error = std::current_exception();
    }
    if (repair_error) {
      try {
        std::rethrow_exception(repair_error);
      } catch (Error& e) {
        e.add_context(kRepairFailed);
        attempt.error = std::make_exception_ptr(e);
      } catch (...) {
        attempt.error = std::make_exception_ptr(Error(std::string(kRepairFailed) + ": " + current_error_text()));
      }
    } else {
      // The second start's result is final, whatever it says.
      auto second = start_java(state, app, launch.instance_dir, launch.options);
      attempt = co_await std::move(second);
    }
  }
  if (attempt.error) {
    std::string text;
    try {
      std::rethrow_exception(attempt.error);
    } catch (...) {
      text = current_error_text();
    }
    fail_start(app, state, id, nullptr, std::move(text));
  }

  launch::SpawnedGame game = std::move(*attempt.game);
  auto child = game.child;
  state.running_games.with([&](auto& games) { games[id] = child; });
  state.game_logs.with([&](auto& logs) { logs[id].clear(); });
  auto pending = std::make_shared<launch::PendingLines>();

  std::shared_ptr<launch::LaunchLog> log;
  try {
    log = launch::LaunchLog::create(launch::launch_log_path(launch.instance_dir));
  } catch (...) {
    game.out.close();
    game.err.close();
    fail_start(app, state, id, child, current_error_text());
  }
  std::thread(launch::read_game_output, std::move(game.out), log, pending).detach();
  std::thread(launch::read_game_output, std::move(game.err), log, pending).detach();

  std::vector<instance::LaunchMark> marks = {{"checked", game.checked_ms - game.started_ms},
                                             {"spawned", game.spawned_ms - game.started_ms}};
  for (const auto& [name, ms] : marks)
    app.emit("game-mark", record::write_json(launch::GameMarkEvent{id, name, ms}));
  send_state(app, id, "running", std::nullopt);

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
  watch.arg_file = game.arg_file;
  watch.client_link = state.client_links.with([&](auto& links) -> std::shared_ptr<launch::ClientLink> {
    auto it = links.find(id);
    return it == links.end() ? nullptr : it->second;
  });
  start_watcher(state, app, std::move(watch)).detach();
}

asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body) {
  {
    auto permit = co_await state.launch_gate.acquire();
    // A warm game is never used for the FPS test or to join a server or
    // world; a plain play of its own instance takes it over instead.
    if (bench || !extra_args.empty()) {
      state.hooks->stop_instant_game(state);
    } else if (state.hooks->show_instant_game(app, state, id)) {
      co_return;
    }
  }

  bool running = state.running_games.with([&](auto& games) { return games.count(id) > 0; });
  if (running) throw Error(kAlreadyRunning);
  // Tested and inserted under one lock: of two starts that both passed the
  // look-up above only one gets in.
  bool inserted = state.launching_ids.with([&](auto& ids) { return ids.insert(id).second; });
  if (!inserted) throw Error(kAlreadyRunning);
  LaunchingEntry entry(state, id);

  auto launch = body(app, state, id, std::move(extra_args), bench, false);
  co_await std::move(launch);
}

asio::awaitable<void> stop_instance(App& state, std::string id) {
  auto child = state.running_games.with([&](auto& games) -> std::shared_ptr<launch::RunningGame> {
    auto it = games.find(id);
    return it == games.end() ? nullptr : it->second;
  });
  if (!child) co_return;
  state.stop_requests.with([&](auto& ids) { ids.insert(id); });
  if (!child->kill()) {
    // A game that has just ended by itself is no failure; one that still
    // runs and could not be signalled is. poll throws when it cannot tell.
    if (!child->poll()) throw Error("the game process could not be ended");
  }
}

void register_launch_commands(CommandTable& table) {
  table.add({
      async_command<&stop_instance>("stop_instance", {"state", "id"}),
  });
}

}  // namespace tw::lib
