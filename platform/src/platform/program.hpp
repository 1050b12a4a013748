#pragma once
// Running a small system tool to its end and reading what it printed, for
// questions the desktop answers through a command (the colour scheme). The
// tool is started from an argument vector, never through a shell.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace tw::platform {

struct ProgramOutput {
  int exit_code = 0;
  std::string out;  // standard output; standard error is read and dropped
};

// Runs the program to its end, its standard output kept up to `max_bytes`.
// None when it cannot be started or is still running after `limit` (it is
// killed then).
std::optional<ProgramOutput> run_program(const SpawnOptions& options, std::chrono::milliseconds limit,
                                         std::size_t max_bytes = 64 * 1024);

// The first executable regular file called `name` in the folders of PATH;
// none when PATH is unset or holds none. A name with a slash is never looked up.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace tw::platform
