#include "launch/step_start.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "instance/launch_times.hpp"
#include "launch/events.hpp"
#include "launch/game_watch.hpp"
#include "launch/launcher.hpp"
#include "launch/output.hpp"
#include "launch/prepare.hpp"
#include "launch/report.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"
#include "report/failure.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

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

void send_state(const Launcher& l, const std::string& id, GameState state, std::optional<std::string> error,
                std::optional<FailureClass> failure = std::nullopt) {
  l.report->emit(GameStateEvent{id, state, std::nullopt, std::move(error), std::nullopt, std::move(failure)});
}

// A start that failed leaves no trace in the tables, so the instance is
// never left "already starting or running"; the child, if there is one, is
// killed first.
[[noreturn]] void fail_start(const Launcher& l, const std::string& id, const std::shared_ptr<RunningGame>& child,
                             std::string text, const std::exception_ptr& cause, bool announce) {
  if (child) {
    child->kill();
    l.games->remove_game(id, child);
    l.games->take_warm_of(child);
  }
  drop_client_link(*l.games, id);
  if (announce) send_state(l, id, GameState::exited, text, failure_of(cause));
  throw error_told_as(cause, std::move(text));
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

// The repair through the version installer.
asio::awaitable<void> reinstall(std::function<version::InstallServices()> services, fs::path data_root, fs::path dir) {
  const version::InstallServices installing_with = services();
  report::JobProgress progress;  // nobody reports the repair's stages
  auto installing = version::install_instance_files(installing_with, std::move(data_root), std::move(dir), progress);
  co_await std::move(installing);
}

}  // namespace

RepairFiles reinstall_files(std::function<version::InstallServices()> services, fs::path data_root) {
  // The repair takes its own copies: a closure's captures must not be what a
  // suspended coroutine reads.
  return [services = std::move(services), data_root = std::move(data_root)](fs::path dir) {
    return reinstall(services, data_root, std::move(dir));
  };
}

asio::awaitable<void> StartStep::run(const Launcher& l, const LaunchRequest& request, const InstanceRecord& instance,
                                     const LaunchAccount& player, const ClientInUse& client, const Switches& switches,
                                     const LogNotes& notes, const Markers& markers, const JavaChoice& java,
                                     const Environment& env, GameLink& link) const {
  LaunchOptions options = launch_options(instance.meta, player, java.path, switches.args, request.extra_args,
                                         markers.path, request.instant);
  options.env = env.vars;
  PreparedLaunch prepared{instance.dir,
                          instance.meta,
                          markers.path,
                          std::move(options),
                          request.bench,
                          request.instant,
                          client.jar,
                          notes.lines};
  if (link.opened) link.opened->hand_over();  // from here a failed start takes the link out itself
  auto starting = start_prepared_game(l, request.id, std::move(prepared), repair);
  co_await std::move(starting);
}

asio::awaitable<void> start_prepared_game(Launcher l, std::string id, PreparedLaunch launch, RepairFiles repair) {
  const bool announce = !launch.instant;  // a warm game stays unseen by the page
  if (announce) send_state(l, id, GameState::starting, std::nullopt);
  StartJava start = [&l, &launch] { return start_java_guarded(l, launch.instance_dir, launch.options); };
  RepairInstall mend = [&repair, &launch] { return repair(launch.instance_dir); };
  auto starting = start_with_repair(std::move(start), std::move(mend));
  StartAttempt attempt = co_await std::move(starting);
  if (attempt.error) {
    std::string text;
    try {
      std::rethrow_exception(attempt.error);
    } catch (...) {
      text = current_error_text();
    }
    fail_start(l, id, nullptr, std::move(text), attempt.error, announce);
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
    fail_start(l, id, child, std::move(opened.error), nullptr, announce);
  }
  std::shared_ptr<LaunchLog> log = std::move(opened.log);
  // Before the game's first byte, and among the lines the page shows.
  for (std::string& note : launch.log_notes) {
    log->append(note + "\n");
    add_pending(*pending, std::move(note));
  }
  try {
    std::thread(read_game_output, std::move(game.out), log, pending).detach();
  } catch (...) {
    // No thread to read its output: the game must not stay registered.
    fail_start(l, id, child, current_error_text(), std::current_exception(), announce);
  }

  std::vector<instance::LaunchMark> marks = {{"checked", game.checked_ms - game.started_ms},
                                             {"spawned", game.spawned_ms - game.started_ms}};
  if (announce) {
    for (const auto& [name, ms] : marks) send_mark(l, id, *child, name, ms);
    send_state(l, id, GameState::running, std::nullopt);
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
    start_watcher(l, std::move(watch));
  } catch (...) {
    // Unwatched, the game would never leave the tables.
    fail_start(l, id, child, current_error_text(), std::current_exception(), announce);
  }
}

}  // namespace tw::launch
