/*
 * Answers the page's commands on crashes, graphics settings, storage, the PC and FPS results,
 * mostly by finding the instance's folder and calling a core module. The commands that change
 * settings run in a fixed order: the idle guard, then the record, so that an unknown id stops them
 * before a write, then the instance's options lock around the file change. Writes to the record go
 * through the separate record locks. The clean-up belongs to no instance and is guarded across the
 * whole launcher instead.
 */
#include "commands/diagnostics/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "app/services.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "cleaner/cleaner.hpp"
#include "crash/exit.hpp"
#include "files/data_dir.hpp"
#include "files/shared_files_lock.hpp"
#include "gpu/preference.hpp"
#include "instance/fps_results.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "pcinfo/pcinfo.hpp"
#include "platform/opener.hpp"
#include "presets/compare.hpp"
#include "presets/graphics.hpp"
#include "presets/sources.hpp"
#include "presets/transfer.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// ---- crash ----

// On the command's own thread: one record read and one folder listing; the
// opener starts the desktop's handler without waiting for it.
void open_crash_report(CommandContext ctx, std::string id) {
  const fs::path folder = files::instance_dir(ctx.state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  // The verdict is gone once dismiss_crash has run, so the target is worked out from the folder as
  // well.
  ctx.state.services.opener->open_url(text::path_text(crash::crash_report_target(folder, meta.last_crash)));
}

// Under the record's lock, so the watcher's verdict of a game ending now is
// never lost to this write, nor this one to it.
void dismiss_crash(CommandContext ctx, std::string id) {
  instance::update_instance_meta(ctx.state.record_locks, ctx.state.data_root, id,
                                 [](instance::InstanceMeta& meta) { meta.last_crash.reset(); });
}

// ---- graphics presets, settings comparison, copy and transfer ----

presets::ApplyResult apply_preset(CommandContext ctx, std::string id, std::string preset) {
  App& state = ctx.state;
  ensure_instance_idle(state, id, "changing graphics settings (Minecraft saves its own on exit)");
  const fs::path folder = files::instance_dir(state.data_root, id);
  // No record, nothing written; its game version gives the forms a file
  // without the lines does not show.
  const std::string minecraft = instance::read_instance_meta(folder).minecraft;
  presets::ApplyResult result;
  {
    // The lock ends with this block, before the record is updated below, so the options lock is
    // not held while the record's lock is taken.
    const auto held = state.options_locks.lock(id);
    result = presets::apply_graphics_preset(folder, preset, minecraft);
  }
  // Reached only when the preset was applied: if that throws, the record keeps the earlier preset
  // name.
  instance::update_instance_meta(state.record_locks, state.data_root, id,
                                 [&](instance::InstanceMeta& meta) { meta.graphics_preset = preset; });
  return result;
}

// Takes neither the idle guard nor the options lock, so it also answers while the game runs, from
// what options.txt holds on disk at that moment.
presets::SettingsComparison compare_settings(CommandContext ctx, std::string id, files::PagePath path,
                                             std::string launcher) {
  const fs::path ours = files::instance_dir(ctx.state.data_root, id) / "options.txt";
  return presets::compare_options_files(ours, presets::check_options_path(path), launcher);
}

presets::ApplyResult copy_settings(CommandContext ctx, std::string id, files::PagePath path,
                                   std::vector<std::string> keys) {
  ensure_instance_idle(ctx.state, id, "changing settings");
  const fs::path folder = files::instance_dir(ctx.state.data_root, id);
  // The page's path is checked before the record is read and the lock taken, so a refused path
  // ends the command with no settings changed.
  const fs::path theirs = presets::check_options_path(path);
  const std::string minecraft = instance::read_instance_meta(folder).minecraft;
  // Held until the function returns, so the whole copy is one step for others that lock the same
  // id. The lock needs its name: an unnamed temporary would be released at the end of this line.
  const auto held = ctx.state.options_locks.lock(id);
  return presets::copy_video_settings(folder, theirs, keys, minecraft);
}

// The id wins when both sources are given: with from_id "a" and a from_path, the files come from
// the folder of "a" and the path is not looked at. With neither, the command refuses.
presets::TransferResult transfer_settings(CommandContext ctx, std::string id, std::optional<std::string> from_id,
                                          std::optional<files::PagePath> from_path, std::vector<std::string> parts) {
  App& state = ctx.state;
  ensure_instance_idle(state, id, "copying settings");
  const fs::path folder = files::instance_dir(state.data_root, id);
  fs::path source;
  if (from_id) {
    source = files::instance_dir(state.data_root, *from_id);
  } else if (from_path) {
    source = *from_path;
  } else {
    throw Error("Pick where to copy from.");
  }
  std::error_code ec;
  // The error_code form gives false instead of throwing, so a missing folder, a plain file and a
  // path that cannot be read all end in the same message, whether the source came from an id or a
  // path.
  if (!fs::is_directory(source, ec)) throw Error("That folder does not exist.");
  // An id without a record names no instance: nothing is made inside it.
  const std::string minecraft = instance::read_instance_meta(folder).minecraft;
  const auto held = state.options_locks.lock(id);
  return presets::copy_setting_files(source, folder, parts, minecraft);
}

std::vector<presets::SettingsSource> settings_sources(CommandContext ctx, std::string id) {
  return presets::settings_sources(ctx.state.data_root, id);
}

// ---- storage scan and clean-up ----

cleaner::StorageReport storage_scan(CommandContext ctx) { return cleaner::storage_report(ctx.state.data_root); }

// Any running game blocks it, and so does any install: an install may be
// writing files that no instance names yet.
std::uint64_t storage_clean(CommandContext ctx, std::vector<std::string> groups) {
  App& state = ctx.state;
  if (state.games.any_running()) throw Error("Close the game first.");
  // Tries once and does not wait, so the page gets its answer at once when an install holds the
  // lock. The result lives until the return, which keeps installs out for the whole clean-up.
  auto alone = files::shared_files_lock().try_alone();
  if (!alone) throw Error("Wait for the install to finish first.");
  // Comes after both refusals, so a refused clean-up leaves the warm game as it was, and before
  // the first file is removed.
  state.services.warm->stop_instant_game(state);
  return cleaner::run_cleanup(state.data_root, groups);
}

// ---- PC information ----

pcinfo::PcInfo pc_info() { return pcinfo::describe_pc(); }

// ---- graphics-processor preference ----

gpu::GpuPreferenceState gpu_preference(CommandContext ctx) {
  return gpu::query_gpu_preference(gpu::user_preference_file(), files::runtimes_dir(ctx.state.data_root));
}

// Works on the same preference file and runtimes folder as gpu_preference and answers with the
// same type, so the page can read both replies alike.
gpu::GpuPreferenceState set_gpu_preference(CommandContext ctx, bool fast) {
  return gpu::apply_gpu_preference(gpu::user_preference_file(), files::runtimes_dir(ctx.state.data_root), fast);
}

// ---- FPS results ----

void delete_fps_result(CommandContext ctx, std::string id, std::uint64_t at_ms) {
  // Within the instance, the time in milliseconds alone picks the result. There is no idle guard,
  // so this is allowed while the game runs.
  instance::remove_fps_result(ctx.state.record_locks, ctx.state.data_root, id, at_ms);
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  // The keys in braces are matched by position to the parameters after the context: for
  // transfer_settings, "fromId" fills from_id and "fromPath" fills from_path. Keep both orders in
  // step, since the compiler does not notice two swapped strings.
  table.add({
      desktop_only(sync_command<&open_crash_report>("open_crash_report", {"id"})),
      blocking_command<&dismiss_crash>("dismiss_crash", {"id"}),
      blocking_command<&apply_preset>("apply_preset", {"id", "preset"}),
      blocking_command<&copy_settings>("copy_settings", {"id", "path", "keys"}),
      blocking_command<&compare_settings>("compare_settings", {"id", "path", "launcher"}),
      blocking_command<&transfer_settings>("transfer_settings", {"id", "fromId", "fromPath", "parts"}),
      blocking_command<&settings_sources>("settings_sources", {"id"}),
      blocking_command<&storage_scan>("storage_scan", {}),
      blocking_command<&storage_clean>("storage_clean", {"groups"}),
      blocking_command<&pc_info>("pc_info", {}),
      blocking_command<&gpu_preference>("gpu_preference", {}),
      blocking_command<&set_gpu_preference>("set_gpu_preference", {"fast"}),
      blocking_command<&delete_fps_result>("delete_fps_result", {"id", "atMs"}),
  });
}

}  // namespace tw::app
