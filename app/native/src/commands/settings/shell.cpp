/*
 * Answers the page's questions about the launcher itself and logs how long the start took. The two
 * text answers are checked as UTF-8 and fail with an error, while the start-up report returns
 * quietly when its log cannot be opened.
 */
#include "commands/settings/shell.hpp"

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "app/process_start.hpp"
#include "app/version.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"

namespace tw::app {

namespace fs = std::filesystem;

AppInfo app_info(CommandContext ctx) {
  const App& state = ctx.state;
  const std::string& dir = state.data_root.native();
  // A native path can hold any bytes, so the check comes before it is put in the record as text.
  if (!text::is_valid_utf8(dir)) throw Error("path contains invalid UTF-8 characters");
  return AppInfo{std::string(launcher_version), dir, client::supported_client_versions(state.client_jars)};
}

void app_ready(CommandContext ctx) {
  const App& state = ctx.state;
  const auto elapsed = std::chrono::steady_clock::now() - process_start();
  // A negative span counts as 0, and the cast drops fractions: 1234.9 ms is logged as 1234.
  const auto ms = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::string line = fmt::format("{} ui_ready_ms={}\n", system_clock().unix_ms(), ms);

  const fs::path log = state.data_root / "startup.log";
  // Opening a FIFO for writing would block the main thread; only a regular
  // file, or none yet, is written.
  const auto kind = platform::node_info(log).kind;
  if (kind != platform::NodeKind::none && kind != platform::NodeKind::file) return;
  // Append mode keeps the lines of earlier starts.
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string third_party_notices(CommandContext ctx) {
  const AppHandle& app = ctx.app;
  // `resource_dir` is a callable that may be unset, so it is tested before the call below.
  if (!app.resource_dir) throw Error("the resource folder cannot be resolved");
  const fs::path file = app.resource_dir() / "THIRD-PARTY-NOTICES.txt";
  std::string bytes;
  try {
    bytes = platform::read_regular_file(file);
  } catch (const Error& e) {
    // Rethrown with the path in front, so the message names the file.
    throw make_error("Cannot read {}: {}", text::path_text(file), e.text());
  }
  if (!text::is_valid_utf8(bytes))
    throw make_error("Cannot read {}: stream did not contain valid UTF-8", text::path_text(file));
  return bytes;
}

}  // namespace tw::app
