#pragma once
// Decisions of a launch before Java starts that need none of the running
// launcher: the refusals of a launch that cannot work, options.txt's window
// mode, the launch files and the synced settings.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"

namespace tw::launch {

inline constexpr std::string_view kBenchNeedsClient =
    "The FPS test runs inside Tarnwick Client. Turn it on in Options first.";
inline constexpr std::string_view kInstantNeedsClient = "Veduvoz Eviv needs Tarnwick Client in the instance.";
inline constexpr std::string_view kBorderlessNeedsClient =
    "Borderless fullscreen on Minecraft 1.21 comes from Tarnwick Client. Turn the client on, or pick Fullscreen.";

// The FPS test and the warm game both live inside the in-game client.
std::optional<std::string_view> client_refusal(bool bench, bool instant, bool client_in_use);

// The FPS test always runs in a window; otherwise the instance's own mode.
std::string effective_window_mode(const instance::InstanceMeta& meta, bool bench);

// Borderless on a "1." version comes from the in-game client alone.
bool borderless_needs_client(std::string_view mode, std::string_view minecraft);

// The window mode written into options.txt before a start, then "windowed"
// for a warm start (the warm game waits in a window; its control file tells
// it later how to show itself). Under the instance's options.txt lock, so it
// never lands between the read and the write of another change. A file that
// cannot be read (or is past the reader's bounds) is left as it is and the
// game starts without the mode: the line for the launch log that says so.
// A failed write is an error.
std::optional<std::string> write_window_options(instance::RecordLocks& options_locks, std::string_view id,
                                                const std::filesystem::path& instance_dir, std::string_view mode,
                                                std::string_view minecraft, bool instant);

// The instance's files before a start: the warm game's control file goes
// for a warm start and the FPS test's result file for the FPS test, `logs`
// is made (throws with the system's error) and the previous run's markers
// file removed. The markers file's path.
std::filesystem::path prepare_launch_files(const std::filesystem::path& instance_dir, bool bench, bool instant);

// Copies the synced settings into the instance; a failure is only a warning.
void pull_synced_or_warn(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                         const std::vector<std::string>& keys);

}  // namespace tw::launch
