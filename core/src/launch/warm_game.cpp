#include "launch/warm_game.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "files/settings.hpp"
#include "instance/listing.hpp"
#include "instance/record_lock.hpp"
#include "launch/events.hpp"
#include "launch/game_watch.hpp"
#include "launch/report.hpp"
#include "launch/warm.hpp"

namespace tw::launch {

namespace {

std::uint64_t unix_ms(const Clock& clock) {
  const std::int64_t ms = clock.unix_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool alive(RunningGame& child) {
  try {
    return !child.poll();
  } catch (...) {
    return false;  // a wait that fails counts as ended
  }
}

asio::awaitable<std::optional<std::string>> warm_launch(const Launcher& l, LaunchBody body) {
  std::vector<instance::InstanceMeta> records;
  std::filesystem::path root = l.data_root;
  if (l.runtime) {
    auto list = [&root] { return instance::load_instances(root); };
    auto listing = async::run_blocking(l.runtime->blocking(), std::move(list));
    records = co_await std::move(listing);
  } else {
    records = instance::load_instances(root);
  }
  const std::optional<std::string> picked = pick_warm_instance(records);
  if (!picked) co_return std::nullopt;
  const std::string id = *picked;

  if (!l.games->claim_launch(id)) co_return std::string(kAlreadyRunning);
  LaunchClaim claim(*l.games, id);

  std::optional<std::string> failure;
  try {
    std::vector<std::string> no_extra_args;
    auto launch = body(l, id, std::move(no_extra_args), false, true);
    co_await std::move(launch);
  } catch (...) {
    failure = current_error_text();
  }
  co_return failure;
}

}  // namespace

bool stop_instant_game(GameTables& games) {
  std::shared_ptr<WarmGame> warm = games.take_warm();
  if (!warm) return false;
  // An ended process counts as killed; the watcher sees the end and closes
  // the run without any event.
  if (warm->child) warm->child->kill();
  drop_client_link(games, warm->instance_id);
  return true;
}

bool show_instant_game(const Launcher& l, std::string_view id, const Clock& clock) {
  std::shared_ptr<WarmGame> warm = l.games->take_warm();
  if (!warm) return false;

  auto give_up = [&] {
    l.games->put_warm(warm);
    stop_instant_game(*l.games);
    return false;
  };

  std::optional<instance::InstanceMeta> meta;
  try {
    meta = instance::read_instance_meta_locked(*l.record_locks, l.data_root, id);
  } catch (...) {
    // No record to compare with: the warm game cannot stand for this launch.
  }
  const bool same = meta && warm->instance_id == id && warm->child && launch_fingerprint(l, id, *meta) == warm->fingerprint;
  if (!same || !alive(*warm->child) || !young_enough(unix_ms(clock), warm->started_ms)) return give_up();

  // What the game needs to be on screen at once: full priority again (the
  // counterpart of letting it take the foreground), then the word to show.
  warm->child->restore_priority();
  const std::filesystem::path control = control_file_path(files::instance_dir(l.data_root, id));
  try {
    files::write_atomic(control, control_text(meta->window_mode));
  } catch (...) {
    return give_up();
  }

  // In `running_games` before the claim: a watcher that finds the game shown
  // always finds its entry to remove.
  const std::string key(id);
  std::shared_ptr<RunningGame> replaced = l.games->register_game(key, warm->child);
  const std::uint64_t shown_ms = unix_ms(clock);
  if (!claim_handover(*warm->shown_at_ms, shown_ms)) {
    // The game ended meanwhile and its watcher has closed it as unseen.
    l.games->unregister_game(key, warm->child, std::move(replaced));
    std::error_code ignored;
    std::filesystem::remove(control, ignored);
    return give_up();
  }

  try {
    l.report->set_presence_starting(meta->name, meta->minecraft, shown_ms);
  } catch (...) {
    std::fprintf(stderr, "presence failed: %s\n", current_error_text().c_str());
  }
  l.report->emit(GameStateEvent{key, GameState::running, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  l.report->minimize_for_launch();
  return true;
}

asio::awaitable<void> instant_warm_task(Launcher l, std::uint64_t delay_ms, LaunchBody body) {
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(delay_ms));
    co_await timer.async_wait(asio::use_awaitable);

    // Read once, before the wait for the gate: a save that switches it off
    // stops whatever this warm-up starts, under the same gate.
    const bool wanted = l.settings->with([](const files::Settings& s) { return s.instant_play; });
    if (!wanted) co_return;

    auto permit = co_await async::acquire(*l.launch_gate);
    // Anything warm, running or starting: the warm-up stands back.
    if (!l.games->idle()) co_return;
    auto launching = warm_launch(l, std::move(body));
    const std::optional<std::string> failure = co_await std::move(launching);
    if (failure) std::fprintf(stderr, "veduvoz eviv: not started: %s\n", failure->c_str());
  } catch (...) {
    std::fprintf(stderr, "veduvoz eviv: not started: %s\n", current_error_text().c_str());
  }
}

void schedule_instant_warm(Launcher l, std::uint64_t delay_ms, LaunchBody body) {
  if (!l.runtime || !body) return;
  asio::any_io_executor executor = l.runtime->executor();
  asio::co_spawn(executor, instant_warm_task(std::move(l), delay_ms, std::move(body)), asio::detached);
}

}  // namespace tw::launch
