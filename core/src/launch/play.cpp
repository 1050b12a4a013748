#include "launch/play.hpp"

#include <cerrno>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/game_tables.hpp"
#include "launch/state.hpp"
#include "launch/step_list.hpp"
#include "platform/process.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// `f` on the blocking pool, or here without a runtime.
template <class F>
asio::awaitable<std::invoke_result_t<F>> off_thread(const Launcher& l, F f) {
  if (!l.runtime) co_return f();
  co_return co_await async::run_blocking(l.runtime->blocking(), std::move(f));
}

}  // namespace

asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                   LaunchBody body) {
  {
    auto permit = co_await async::acquire(*l.launch_gate);
    // A warm game is never used for the FPS test or to join a server or
    // world; a plain play of its own instance takes it over instead. Both
    // read and write the instance's files: on the blocking pool.
    const bool plain = !bench && extra_args.empty();
    auto decide = [&l, &id, plain] {
      if (!plain) {
        stop_warm_game(l);
        return false;
      }
      return show_warm_game(l, id);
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

asio::awaitable<void> run_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                 bool instant) {
  if (!l.steps) throw Error("the launcher has no launch steps");
  const LaunchStepList& steps = l.steps->body;
  LaunchState state(LaunchRequest{std::move(id), std::move(extra_args), bench, instant});

  std::size_t done = 0;
  std::exception_ptr failure;
  try {
    for (; done < steps.size(); ++done) {
      auto running = steps[done]->run(l, state);
      co_await std::move(running);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The failed step has left nothing behind; the ones before it take back
  // theirs, the latest first.
  while (done > 0) steps[--done]->undo(l, state);
  std::rethrow_exception(failure);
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
      content::set_content_file_enabled(*l.record_locks, id, dir, instance::ContentKind::mod, file, false);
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
