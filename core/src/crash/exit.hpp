#pragma once
// The verdict on a game that ended badly: which file of this run explains the
// end best (the newest crash report, else the newest JVM error log, else the
// captured output), which mods the instance has, and the rules' verdict on
// that text with its source, the exit-code headline and the time. Only files
// the game writes into the instance folder are read; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "crash/rules.hpp"
#include "instance/diagnosis.hpp"

namespace tw::crash {

// A crash report or JVM error log larger than this is not read: its text
// counts as empty.
inline constexpr std::uint64_t kReportMaxBytes = 16 * 1024 * 1024;

// Minecraft's crash reports: names ending ".txt".
bool is_crash_report_name(std::string_view name);
// The JVM's fatal error logs: "hs_err_pid" ... ".log".
bool is_jvm_error_log_name(std::string_view name);

// The entry of `folder` with the latest modification time whose name (as
// text) passes `name_test` and that was written no earlier than 2 s before
// `not_before_ms` (0: any age); of equal times the one listed later. None
// for a missing or unreadable folder.
std::optional<std::filesystem::path> newest_matching_file(const std::filesystem::path& folder,
                                                          const std::function<bool(std::string_view)>& name_test,
                                                          std::uint64_t not_before_ms);

// The newest crash report of the instance, however old.
std::optional<std::filesystem::path> find_latest_crash_report(const std::filesystem::path& instance_dir);

// What opening an instance's crash report shows: the file the verdict was
// made from while it is still one of the instance's crash reports or JVM
// error logs (a regular file, not a link), else the newest crash report, else
// the `logs` folder whether or not it exists.
std::filesystem::path crash_report_target(const std::filesystem::path& instance_dir,
                                          const std::optional<instance::Diagnosis>& last_crash);

// The mods the jars directly in `mods` declare, with the jars they nest one
// level down; a top-level declaration wins over a nested one. Switched-off
// jars and the launcher's own jars in `mods` are not read. `client_jar`, the
// in-game client the game ran with (from outside `mods`), adds its own id
// under its file name.
ModMap build_mod_map(const std::filesystem::path& instance_dir,
                     const std::optional<std::filesystem::path>& client_jar = std::nullopt);

// The verdict on the game of `instance_dir` started at `started_ms` (Unix
// ms) that ended with `exit_code` (none: unknown) after writing `output`,
// with `client_jar` when the game ran with the in-game client.
instance::Diagnosis diagnose_game_exit(const std::filesystem::path& instance_dir, std::uint64_t started_ms,
                                       std::optional<int> exit_code, const std::vector<std::string>& output,
                                       const std::optional<std::filesystem::path>& client_jar = std::nullopt,
                                       const Clock& clock = system_clock()) noexcept;

}  // namespace tw::crash
