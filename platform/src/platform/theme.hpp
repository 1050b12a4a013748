#pragma once
// Whether the desktop asks applications for a dark colour scheme: the
// desktop portal's org.freedesktop.appearance color-scheme first, then the
// GNOME interface setting. The in-game client follows it when the launcher's
// theme is left to the system. Unknown counts as light.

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

// True only when the desktop says "prefer dark"; false on any failure,
// time-out or answer it does not know. Blocks until the tools have ended.
bool system_prefers_dark();
bool system_prefers_dark(const ProgramRunner& run);

}  // namespace tw::platform
