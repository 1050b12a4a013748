/*
 * Makes the choices and the file changes that come before the game process starts: whether the
 * launch must be refused, which window mode applies, and what is deleted or written in the
 * instance directory. The functions share no state, and callers pass in all they need. File
 * trouble is graded: unreadable options and a failed copy of synced settings let the launch go on,
 * while a logs directory that cannot be made stops it with an exception.
 */
#include "launch/flow.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/error.hpp"
#include "files/synced.hpp"
#include "launch/output.hpp"
#include "presets/options.hpp"

namespace tw::launch {

// A client in use rules out both refusals, so it is tested first; with both flags set, the FPS
// test's text wins.
std::optional<std::string_view> client_refusal(bool bench, bool instant, bool client_in_use) {
  if (client_in_use) return std::nullopt;
  if (bench) return kBenchNeedsClient;
  if (instant) return kInstantNeedsClient;
  return std::nullopt;
}

std::string effective_window_mode(const instance::InstanceMeta& meta, bool bench) {
  return bench ? std::string("windowed") : meta.window_mode;
}

// With "borderless", "1.21.4" gives true, while "26.1" or a bare "1" gives false.
bool borderless_needs_client(std::string_view mode, std::string_view minecraft) {
  return mode == "borderless" && minecraft.size() >= 2 && minecraft.starts_with("1.");
}

std::optional<std::string> write_window_options(instance::RecordLocks& options_locks, std::string_view id,
                                                const std::filesystem::path& instance_dir, std::string_view mode,
                                                std::string_view minecraft, bool instant) {
  const auto held = options_locks.lock(id);
  const std::filesystem::path path = instance_dir / "options.txt";
  presets::OptionsFile options;
  // The try covers the read alone, so an exception from the write further down reaches the caller
  // instead of becoming a log line.
  try {
    options = presets::read_options_or_empty(path);
  } catch (...) {
    // The game reads such a file itself; the window mode is all it misses.
    return fmt::format("[Tarnwick started the game without setting its window mode: {}]", current_error_text());
  }
  presets::set_window_mode(options, mode, minecraft);
  if (instant) presets::set_window_mode(options, "windowed", minecraft);
  presets::write_options_file(path, options);
  return std::nullopt;
}

std::filesystem::path prepare_launch_files(const std::filesystem::path& instance_dir, bool bench, bool instant) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (instant) fs::remove(instance_dir / ".tarnwick-instant", ignored);
  // `read_fps_bench` takes whatever file is at this path after the run, so an earlier test's file
  // would pass for the new result if the game wrote none.
  if (bench) fs::remove(instance_dir / "tarnwick-fpsbench.json", ignored);
  const fs::path logs = instance_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) throw Error(ec.message(), ErrorKind::io).with_errno(ec.value());
  const fs::path markers = markers_path(instance_dir);
  fs::remove(markers, ignored);
  return markers;
}

void pull_synced_or_warn(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                         const std::vector<std::string>& keys) {
  try {
    files::pull_synced(data_dir, instance_dir, keys);
  } catch (...) {
    std::fprintf(stderr, "synced settings not copied: %s\n", current_error_text().c_str());
  }
}

}  // namespace tw::launch
