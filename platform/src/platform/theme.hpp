#pragma once
// Whether the desktop's applications use the light colour scheme: the
// desktop portal's org.freedesktop.appearance color-scheme first, then the
// GNOME interface setting. The in-game client follows it when the launcher's
// theme is left to the system. Whatever cannot be learnt counts as dark.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/program.hpp"

namespace tw::platform {

// Runs argv (argv[0] a program name looked up in PATH) to its end; none when
// it cannot be started or takes too long.
using ProgramRunner = std::function<std::optional<ProgramOutput>(const std::vector<std::string>& argv)>;

// The runner the probe uses: PATH lookup, no shell, at most 3 s per tool.
std::optional<ProgramOutput> run_desktop_tool(const std::vector<std::string>& argv);

// True when the desktop's applications are light: the desktop asks for light
// or states no preference (applications then keep their own light default).
// False when it asks for dark and on any failure: no tool, a non-zero exit,
// a time-out or an answer it does not know. Blocks until the tools have
// ended.
bool system_prefers_light_theme();
bool system_prefers_light_theme(const ProgramRunner& run);

}  // namespace tw::platform
