/*
 * Follows a started game until it ends. On each tick the watcher passes on new output, turns fresh
 * markers into timed marks and polls the process. After the exit it settles whether a warm game
 * was ever shown, diagnoses a crash and updates the instance record, then clears the tables and
 * tells the page. A stop of the watcher during the ticks skips all of these closing steps. Helpers
 * shared with other launch code handle links, output, the launch fingerprint and the log.
 */
#include "launch/game_watch.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "files/synced.hpp"
#include "instance/record_lock.hpp"
#include "launch/events.hpp"
#include "launch/fps.hpp"
#include "launch/report.hpp"
#include "launch/step_account.hpp"
#include "launch/step_list.hpp"
#include "launch/step_warm.hpp"
#include "launch/warm.hpp"
#include "launch/watch.hpp"
#include "launch/watchers.hpp"

namespace tw::launch {

namespace {

// The times are unsigned, so a moment before `from` gives 0 instead of wrapping: since(1500, 1000)
// is 500 and since(900, 1000) is 0.
std::uint64_t since(std::uint64_t epoch, std::uint64_t from) { return epoch > from ? epoch - from : 0; }

std::uint64_t now_ms() { return static_cast<std::uint64_t>(system_clock().unix_ms()); }

// Runs one side step so that its failure is printed and the steps after it still happen. The
// caller then gets an empty value of the result type, such as an optional without a value.
template <class F>
auto guarded_call(const char* what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    std::fprintf(stderr, "%s failed: %s\n", what, current_error_text().c_str());
    return decltype(f()){};
  }
}

bool running_games_empty(const Launcher& l) { return !l.games->any_running(); }

// Waits `d`; false when the watch is asked to stop first.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate never holds, so only the elapsed time or the stop token ends the wait. A stop
  // wakes it at once instead of after the full `d`.
  woken.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void send_mark(const Launcher& l, const std::string& id, RunningGame& child, const std::string& name, std::uint64_t ms) {
  // Noted before it is sent, so whoever answers the event by reading the game's marks finds this
  // one already noted.
  child.note_mark(name, ms);
  l.report->emit(GameMarkEvent{id, name, ms});
}

namespace {

void watch_game_body(const Launcher& l, GameWatch& w, const std::stop_token& stop) {
  const std::string& id = w.instance_id;
  MarkerReader markers(w.markers_path);
  // Only a warm game has the `shown_at_ms` cell, and it reads 0 until the game is shown. A cold
  // start has no marks to hold back, so they count as sent from the beginning.
  const bool warm = static_cast<bool>(w.shown_at_ms);
  bool held_marks_sent = !warm || w.shown_at_ms->load() != 0;
  const auto watch_start = std::chrono::steady_clock::now();

  auto send_mark = [&](const std::string& name, std::uint64_t ms) { launch::send_mark(l, id, *w.child, name, ms); };

  std::optional<int> exit_code;
  for (;;) {
    // The launcher is going: the game runs on, unwatched, and nothing of the
    // launcher's state is touched any more.
    if (!wait_unless_stopped(stop, kWatchTick)) return;
    const std::size_t lines = emit_game_log(*w.pending_lines, id, l);

    if (!held_marks_sent && w.shown_at_ms->load() != 0) {
      // Everything so far happened before the player pressed Play.
      for (const auto& [name, ms] : w.marks) send_mark(name, 0);
      held_marks_sent = true;
    }

    const auto fresh = markers.read_new();
    // A warm game that is still hidden sends nothing here: its marks are only stored, for the
    // replay above once it is shown.
    for (const auto& [name, epoch] : fresh) {
      const std::uint64_t ms = since(epoch, w.started_ms);
      if (!warm) {
        send_mark(name, ms);
      } else if (const std::uint64_t shown = w.shown_at_ms->load(); shown != 0) {
        send_mark(name, since(epoch, shown));
      }
      // The stored time counts from the start even after a warm game is shown. Started at 1000 and
      // shown at 61000, a marker at 61800 is sent as 800 but stored as 60800; `launch_timings`
      // later gets the start and the handover along with these.
      w.marks.emplace_back(name, ms);
    }

    // Java has read its argument file by the time the game writes anything.
    if (w.arg_file && (lines > 0 || !fresh.empty() || std::chrono::steady_clock::now() - watch_start >= kArgFileGrace))
      w.arg_file->remove();

    try {
      exit_code = w.child->poll();
      if (exit_code) break;
    } catch (...) {
      break;  // the status is lost: an exit without a code
    }
  }
  // A game that ends before it writes anything and before the grace time is over would otherwise
  // leave its argument file behind.
  if (w.arg_file) w.arg_file->remove();

  // The last lines can still be on their way when the exit is noticed. The pause lets them reach
  // `pending_lines` before the final flush, since the diagnosis works from the kept log.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  emit_game_log(*w.pending_lines, id, l);

  // One compare-exchange decides between this end and a handover under way:
  // either the game was shown (and is recorded as a run) or it ended unseen
  // (and the handover, finding the cell taken, never registers it).
  std::optional<std::uint64_t> handover;
  if (warm) handover = claim_unseen_exit(*w.shown_at_ms);
  // A game that ended unseen leaves no trace in the record and sends no exit event. When the warm
  // slot is already empty or holds another game, the link is left alone too.
  if (warm && !handover) {
    std::shared_ptr<WarmGame> taken = l.games->take_warm_of(w.child);
    if (taken) drop_client_link(*l.games, taken->instance_id, w.client_link);
    std::fprintf(stderr, "veduvoz eviv: background game closed (%s)\n",
                 exit_code ? fmt::format("Some({})", *exit_code).c_str() : "None");
    return;
  }

  // For a warm game both times become the moment it was shown, so the hidden wait belongs neither
  // to the start nor to the play time.
  const std::uint64_t start_ms = handover.value_or(w.started_ms);
  const std::uint64_t play_start_ms = handover.value_or(w.spawned_ms);
  // Taken whatever the exit code is, so the mark cannot be left for the next run of this instance.
  const bool stopped = l.games->take_stop_request(id);
  const std::vector<std::string> last_lines = l.games->last_log_lines(id, kDiagnosisLines);
  GameReadings& readings = *l.readings;
  // Stopping a game often ends it with a non-zero code, so code 1 is a crash only without a stop
  // request. A lost status is not counted as a crash.
  const bool crashed = exit_code && *exit_code != 0 && !stopped;
  std::optional<instance::Diagnosis> diagnosis;
  if (crashed)
    diagnosis = guarded_call("crash diagnosis", [&] {
      return readings.diagnose_game_exit(w.instance_dir, w.started_ms, *exit_code, last_lines, w.client_jar);
    });

  std::optional<instance::FpsResult> fps;
  try {
    const auto meta = instance::read_instance_meta_locked(*l.record_locks, l.data_root, id);
    // A try of its own, so that a failure to save the synced settings does not skip the record
    // update below.
    try {
      files::push_synced(l.data_root, w.instance_dir, meta.synced);
    } catch (...) {
      std::fprintf(stderr, "synced settings not saved: %s\n", current_error_text().c_str());
    }
    GameExit exit;
    exit.joined_servers =
        guarded_call("recent servers", [&] { return readings.read_recent_servers_from_log(w.instance_dir); });
    exit.now_ms = now_ms();
    exit.start_ms = start_ms;
    exit.play_start_ms = play_start_ms;
    exit.timings = launch_timings(w.marks, w.started_ms, handover);
    exit.marks = w.marks;
    exit.exit_code = exit_code;
    exit.stopped = stopped;
    exit.crashed = crashed;
    exit.diagnosis = diagnosis;
    // The exit is applied to the record handed to the callback, not to the `meta` read above,
    // which may be out of date by now.
    instance::update_instance_meta(*l.record_locks, l.data_root, id, [&](instance::InstanceMeta& m) {
      // Kept in the outer `fps` as well, because the event further down sends the same result. It
      // stays empty when the record update fails before reaching this point.
      if (w.bench) fps = read_fps_bench(w.instance_dir, m, readings);
      exit.fps = fps;
      apply_game_exit(m, exit);
    });
  } catch (...) {
    // An unreadable or unwritable record loses this run's statistics only.
  }

  // The entry goes before the checks for running games below, which would otherwise count this
  // one, and before the exit event, so a listener does not find the ended game still registered.
  l.games->remove_game(id, w.child);
  if (running_games_empty(l)) guarded_call("presence", [&] { l.report->clear_presence_details(); });
  drop_client_link(*l.games, id, w.client_link);

  if (w.bench) l.report->emit(FpsResultEvent{id, fps});
  // The diagnosis headline doubles as the error text. Without a diagnosis the event carries the
  // code alone, even when it is non-zero.
  l.report->emit(GameStateEvent{id, GameState::exited, exit_code, diagnosis ? std::optional(diagnosis->headline) : std::nullopt,
                                diagnosis, std::nullopt});

  if (running_games_empty(l)) guarded_call("window restore", [&] { l.report->restore_window(); });
  // The tables are asked again at each step because another game may have started meanwhile. A run
  // stopped by the user is not a crash and still allows a warm-up.
  if (!crashed && !stop.stop_requested() && running_games_empty(l))
    guarded_call("warm-up", [&] { schedule_warm_up(l, kWarmAfterExitMs); });
}

}  // namespace

void drop_client_link(GameTables& games, const std::string& id, const std::shared_ptr<ClientLink>& link) {
  if (!link) return;
  // The taken link goes at the end of this statement, outside the lock:
  // dropping a link closes its server.
  games.take_client_link(id, link.get());
}

// With no link to match, whatever link `id` has is taken out; the returned handle is dropped here,
// after the lock is released.
void drop_client_link(GameTables& games, const std::string& id) { games.take_client_link(id); }

// Lines go into the kept log before they are sent, so a log read prompted by the event already
// contains them. The count is taken before the move empties `lines`, and tells the watcher whether
// the game has written anything.
std::size_t emit_game_log(PendingLines& pending, const std::string& instance_id, const Launcher& l) {
  auto lines = take_pending(pending);
  if (lines.empty()) return 0;
  l.games->append_log(instance_id, lines);
  const std::size_t n = lines.size();
  l.report->emit(GameLogEvent{instance_id, std::move(lines)});
  return n;
}

// Since this is noexcept, an exception getting out would end the whole launcher through
// std::terminate. The catch limits the damage to this one watcher.
void watch_game(Launcher l, GameWatch watch, std::stop_token stop) noexcept {
  try {
    watch_game_body(l, watch, stop);
  } catch (...) {
    std::fprintf(stderr, "game watcher of %s: %s\n", watch.instance_id.c_str(), current_error_text().c_str());
  }
}

void start_watcher(Launcher l, GameWatch watch) {
  if (!l.watchers) throw Error("the game has nobody to watch it");
  // The reference is taken before `l` is moved into the task, after which `l.watchers` can no
  // longer be relied on.
  GameWatchers& watchers = *l.watchers;
  watchers.start([l = std::move(l), watch = std::move(watch)](std::stop_token stop) mutable {
    watch_game(std::move(l), std::move(watch), std::move(stop));
  });
}

// Joins the instance, account, theme and record as they are now, so that a later launch can be
// compared with an earlier state. A record that cannot be written out counts as empty text instead
// of failing the call.
std::string launch_fingerprint(const Launcher& l, std::string_view instance_id, const instance::InstanceMeta& meta) {
  std::string uuid = active_uuid(l.steps ? l.steps->services.accounts : nullptr);
  std::string theme = l.settings->with([](const files::Settings& s) { return s.theme; });
  std::string record;
  try {
    record = instance::instance_meta_compact(meta);
  } catch (...) {
    record.clear();
  }
  return fingerprint_text(instance_id, uuid, theme, record);
}

asio::awaitable<std::vector<std::string>> game_log(Launcher l, std::string id) {
  // Plain statements around the await and nothing but a reference captured:
  // g++ 12 destroys a coroutine's temporaries and by-value captures of an
  // awaited call twice here.
  std::vector<std::string> lines;
  // An empty kept log still counts as kept: a run that has printed nothing yet shows no lines
  // rather than those of an earlier run on disk.
  if (auto kept = l.games->kept_log(id)) {
    lines = std::move(*kept);
  } else {
    // `dir` lives in the coroutine's frame across the await, so the reference captured below stays
    // valid while the blocking pool reads the file.
    std::filesystem::path dir = files::instance_dir(l.data_root, id);
    lines = co_await async::run_blocking(l.runtime->blocking(), [&dir] { return launch_log_tail(dir); });
  }
  co_return lines;
}


}  // namespace tw::launch
