/*
 * Decides between light and dark by running command-line tools and parsing what they print. The
 * portal is asked twice through gdbus, by its newer and its older method, and gsettings is asked
 * when neither gives a usable number. The decision takes its runner as a parameter, so it does not
 * depend on how the tools are started; the overload without one passes run_desktop_tool.
 */
#include "platform/theme.hpp"

#include <charconv>
#include <string_view>

namespace tw::platform {

namespace {

// Longer than the 2 seconds gdbus is given in portal_call, so a silent portal normally ends in
// gdbus's own error exit before this limit is reached.
constexpr std::chrono::milliseconds kToolLimit{3000};

std::vector<std::string> portal_call(const char* method) {
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          "2",
          "--dest",
          "org.freedesktop.portal.Desktop",
          "--object-path",
          "/org/freedesktop/portal/desktop",
          "--method",
          method,
          "org.freedesktop.appearance",
          "color-scheme"};
}

// The portal's value: 0 no preference, 1 prefer dark, 2 prefer light.
// ReadOne answers "(<uint32 1>,)"; the older Read wraps it once more,
// "(<<uint32 1>>,)".
std::optional<std::uint32_t> portal_value(const std::optional<ProgramOutput>& reply) {
  if (!reply || reply->exit_code != 0) return std::nullopt;
  const std::string_view text = reply->out;
  const auto at = text.find("uint32 ");
  if (at == std::string_view::npos) return std::nullopt;
  // 7 is the length of "uint32 ". In "(<uint32 1>,)" the match is at 2, so parsing starts at 9,
  // reads 1 and stops on the '>'.
  const char* first = text.data() + at + 7;
  const char* last = text.data() + text.size();
  std::uint32_t value = 0;
  auto [end, err] = std::from_chars(first, last, value);
  if (err != std::errc() || end == first) return std::nullopt;
  // Whatever follows the number must close the variant.
  if (end == last || *end != '>') return std::nullopt;
  return value;
}

// Turns "'default'\n" into "'default'"; the quotes stay, because gsettings prints strings quoted
// and the comparison expects them. The result points into the caller's text, which must outlive
// it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<ProgramOutput> run_desktop_tool(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  auto program = find_program(argv.front());
  if (!program) return std::nullopt;
  SpawnOptions options;
  options.program = *program;
  options.args.assign(argv.begin() + 1, argv.end());
  return run_program(options, kToolLimit);
}

bool system_prefers_light_theme(const ProgramRunner& run) {
  try {
    // Portals without ReadOne (before version 2) still have Read.
    auto value = portal_value(run(portal_call("org.freedesktop.portal.Settings.ReadOne")));
    if (!value) value = portal_value(run(portal_call("org.freedesktop.portal.Settings.Read")));
    // 0 and 2 count as light and 1 as dark. A larger number is unknown and moves on to gsettings.
    if (value && *value <= 2) return *value != 1;

    const auto setting = run({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"});
    if (!setting || setting->exit_code != 0) return false;
    const std::string_view scheme = trimmed(setting->out);
    return scheme == "'default'" || scheme == "'prefer-light'";
  } catch (...) {
    // Anything the runner throws counts as dark, like the other failures.
    return false;
  }
}

bool system_prefers_light_theme() { return system_prefers_light_theme(run_desktop_tool); }

}  // namespace tw::platform
