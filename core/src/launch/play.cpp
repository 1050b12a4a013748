#include "launch/play.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "client/jars.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/flow.hpp"
#include "launch/prepare.hpp"
#include "launch/steps.hpp"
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
      const WarmStep& warm = l.steps.warm;
      if (!plain) {
        if (warm.stop) warm.stop(l);
        return false;
      }
      return warm.show && warm.show(l, id);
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
  asio::thread_pool& pool = l.runtime->blocking();
  const LaunchSteps& steps = l.steps;
  const fs::path dir = files::instance_dir(l.data_root, id);
  instance::InstanceMeta meta = co_await async::run_blocking(pool, [&dir] { return instance::read_instance_meta(dir); });
  const std::optional<fs::path> jar = client::bundled_client_jar(*l.client_jars, meta.minecraft);

  auto syncing = steps.content.run(*l.record_locks, l.data_root, pool, id, dir, meta, jar);
  co_await std::move(syncing);

  auto looking = steps.account.player(*l.settings);
  LaunchAccount account = co_await std::move(looking);

  // The command line up to the link: the refusals, options.txt's window
  // mode and the launcher's own switches.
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
  }
  auto switching = steps.command_line.switches(std::move(wanted), *l.settings, l.data_root, pool);
  std::vector<std::string> switches = co_await std::move(switching);

  OpenedLink link = client_in_use ? steps.link.run(*l.games, id) : OpenedLink(*l.games, id);

  auto prepare = [&dir, bench, instant] { return prepare_launch_files(dir, bench, instant); };
  const fs::path markers = co_await async::run_blocking(pool, std::move(prepare));

  auto choosing = steps.java.run(meta, l.data_root, dir, pool);
  std::optional<fs::path> java = co_await std::move(choosing);

  // The command line after the Java: the synced settings in the instance,
  // the environment and the options of the start.
  auto pull = [&l, &dir, &meta] { pull_synced_or_warn(l.data_root, dir, meta.synced); };
  co_await async::run_blocking(pool, std::move(pull));
  auto offloading = gpu_offload_env(dir, java, pool);
  const EnvVars offload = co_await std::move(offloading);
  LaunchOptions options = launch_options(meta, std::move(account), std::move(java), std::move(switches),
                                         std::move(extra_args), markers, instant);
  options.env = link.env();
  options.env.insert(options.env.end(), offload.begin(), offload.end());

  PreparedLaunch prepared{dir, meta, markers, std::move(options), bench, instant,
                          client_in_use ? jar : std::nullopt};
  link.hand_over();  // from here a failed start takes the link out itself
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
