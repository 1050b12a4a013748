/*
 * Turns the record and the choices of a launch into the inputs of a Java start, and runs that
 * start with at most one repair. The builders share no state: each maps its arguments to a value,
 * and the two that can refuse throw `Error`. The start with repair instead looks for a failure in
 * the attempt's `error`, where its kind decides whether anything is reinstalled.
 */
#include "launch/prepare.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "instance/game_files.hpp"
#include "launch/flow.hpp"

namespace tw::launch {

LaunchOptions launch_options(const instance::InstanceMeta& meta, LaunchAccount account,
                             std::optional<std::filesystem::path> java, std::vector<std::string> switches,
                             std::vector<std::string> extra_game_args, std::filesystem::path markers, bool instant) {
  LaunchOptions options;
  options.account = std::move(account);
  options.memory_mb = meta.memory_mb;
  // A record without a collector choice becomes "auto" here, so the options never carry an empty
  // one.
  options.gc = meta.gc.empty() ? "auto" : meta.gc;
  options.app_cds = meta.app_cds;
  options.java_path = std::move(java);
  options.extra_jvm_args = std::move(switches);
  options.extra_game_args = std::move(extra_game_args);
  options.bench_out = std::move(markers);
  options.low_priority = instant;
  return options;
}

std::vector<std::string> quick_play_args(const std::optional<std::string>& server,
                                         const std::optional<std::string>& world,
                                         const std::filesystem::path& instance_dir) {
  // A server wins over a world given with it. One that trims to nothing, such as "  ", counts as
  // not given and falls through to the world.
  if (server) {
    const std::string_view trimmed = text::trim(*server);
    if (!trimmed.empty()) return {"--quickPlayMultiplayer", std::string(trimmed)};
  }
  // The game joins the world by its folder's name in `saves`: a name that
  // reaches past it (".."), or names no world there, is not one to start.
  if (world && files::is_plain_file_name(*world) && instance::has_level_dat(instance_dir / "saves" / *world))
    return {"--quickPlaySingleplayer", *world};
  throw Error(kPickServerOrWorld);
}

std::vector<std::string> client_switches(const ClientSwitches& in) {
  std::vector<std::string> switches;
  if (in.instant) {
    switches.emplace_back("-Dtarnwick.instant=true");
    switches.push_back(fmt::format("-Dtarnwick.instant.parent={}", in.parent_pid));
  }
  // Tested outside the client block below, since this mode must be refused exactly when there is
  // no jar to load.
  if (borderless_needs_client(in.mode, in.minecraft)) {
    if (!in.client_jar) throw Error(std::string(kBorderlessNeedsClient));
    switches.emplace_back("-Dtarnwick.borderless=true");
  }
  if (in.client_jar) {
    switches.push_back("-Dfabric.addMods=" + text::path_text(*in.client_jar));
    switches.push_back(fmt::format("-Dtarnwick.fpsBoost={}", in.fps_boost ? "true" : "false"));
    if (in.cape_image) {
      switches.push_back("-Dtarnwick.cape=" + text::path_text(*in.cape_image));
      // A frame time counts only beneath an image; without one it is dropped.
      if (in.cape_frame_ms) switches.push_back(fmt::format("-Dtarnwick.cape.frameMs={}", *in.cape_frame_ms));
    }
    switches.push_back("-Dtarnwick.theme=" + in.theme);
  }
  if (in.bench) switches.emplace_back("-Dtarnwick.fpsbench=true");
  return switches;
}

// Rethrowing is how the kind inside the pointer is reached. The pointer must not be null, which
// `start_with_repair` makes sure of first; anything but an `Error` means no repair.
bool wants_repair(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.kind() == ErrorKind::install_changed;
  } catch (...) {
    return false;
  }
}

asio::awaitable<StartAttempt> start_with_repair(StartJava start, RepairInstall repair) {
  StartAttempt attempt = co_await start();
  if (!attempt.error || !wants_repair(attempt.error)) co_return attempt;

  // The repair's failure is kept aside so that the second start runs outside the `try`: an
  // exception thrown by that start is then not mistaken for a failed repair.
  std::exception_ptr repair_error;
  try {
    auto repairing = repair();
    co_await std::move(repairing);
  } catch (...) {
    repair_error = std::current_exception();
  }
  if (!repair_error) {
    // The second start's result is final, whatever it says.
    attempt = co_await start();
    co_return attempt;
  }
  try {
    std::rethrow_exception(repair_error);
  } catch (Error& e) {
    e.add_context(kRepairFailed);
    // The repair's error replaces the one from the first start, and the pointer is made after the
    // context is added, so it carries both texts.
    attempt.error = std::make_exception_ptr(e);
  } catch (...) {
    attempt.error = std::make_exception_ptr(Error(std::string(kRepairFailed) + ": " + current_error_text()));
  }
  co_return attempt;
}

}  // namespace tw::launch
