/*
 * Checks how the desktop's light or dark preference is worked out from the output of two
 * command-line tools, and how programs are found and run underneath. Most probes go through a
 * Desk, which hands system_prefers_light_theme canned replies in place of a real runner and
 * records each argument vector, so both the result and the order of the questions can be tested.
 * The other tests use the real runner and need echo, false and sleep on the PATH.
 */
#include "platform/theme.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

// What each tool "prints"; a tool not in the table cannot be started.
struct Desk {
  // An empty optional means the run gave no result at all; a tool that ran and failed is a filled
  // one with exit code 1, made by failed() below.
  std::optional<ProgramOutput> read_one;
  std::optional<ProgramOutput> read;
  std::optional<ProgramOutput> gsettings;
  std::vector<std::vector<std::string>> calls;

  bool probe() {
    return system_prefers_light_theme([this](const std::vector<std::string>& argv) -> std::optional<ProgramOutput> {
      calls.push_back(argv);
      if (argv.at(0) == "gsettings") return gsettings;
      // In the gdbus command line the method name is element 10, right after "--method". Using
      // at() makes a shortened command fail the test with an exception instead of reading past the
      // end.
      const std::string& method = argv.at(10);
      if (method == "org.freedesktop.portal.Settings.ReadOne") return read_one;
      if (method == "org.freedesktop.portal.Settings.Read") return read;
      return std::nullopt;
    });
  }
};

ProgramOutput ok(std::string out) { return {0, std::move(out)}; }
ProgramOutput failed(std::string out = "") { return {1, std::move(out)}; }

TEST(ThemeProbe, PortalThenSettingTable) {
  const auto none = std::optional<ProgramOutput>{};
  struct Case {
    const char* name;
    std::optional<ProgramOutput> read_one, read, gsettings;
    bool light;
  };
  // The first three rows pair the portal's answer with a setting that says the opposite, so a
  // result taken from the wrong source shows up. Number 1 gives dark, 2 light, and 0 light as
  // well. The truncated "(<uint32 2" would give light if its 2 were accepted; the expected dark
  // shows that the setting decided.
  const std::vector<Case> cases = {
      {"portal prefers dark", ok("(<uint32 1>,)\n"), none, ok("'default'\n"), false},
      {"portal prefers light", ok("(<uint32 2>,)\n"), none, ok("'prefer-dark'\n"), true},
      {"portal has no preference", ok("(<uint32 0>,)\n"), none, ok("'prefer-dark'\n"), true},
      {"older portal answers Read only", failed("Error: No such method"), ok("(<<uint32 2>>,)\n"), none, true},
      {"older portal prefers dark", failed("Error: No such method"), ok("(<<uint32 1>>,)\n"), none, false},
      {"portal reply not understood", ok("(<'light'>,)\n"), ok("()\n"), ok("'prefer-dark'\n"), false},
      {"portal value it does not know", ok("(<uint32 7>,)\n"), none, ok("'default'\n"), true},
      {"number without its closing bracket", ok("(<uint32 2"), none, ok("'prefer-dark'\n"), false},
      {"no portal, setting prefers dark", failed(), failed(), ok("'prefer-dark'\n"), false},
      {"no gdbus at all, setting default", none, none, ok("'default'\n"), true},
      {"no portal, setting default", failed(), failed(), ok("'default'\n"), true},
      {"no portal, setting prefer-light", failed(), failed(), ok("'prefer-light'\n"), true},
      {"setting tool fails with light on stdout", failed(), failed(), failed("'prefer-light'\n"), false},
      {"no setting key", failed(), failed(), failed("No such key"), false},
      {"neither tool exists, or both timed out", none, none, none, false},
      {"setting printed unquoted", failed(), failed(), ok("default\n"), false},
      {"setting value it does not know", failed(), failed(), ok("'sepia'\n"), false},
      {"setting prints nothing", failed(), failed(), ok(""), false},
  };
  for (const Case& c : cases) {
    Desk d{c.read_one, c.read, c.gsettings, {}};
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    EXPECT_EQ(d.probe(), c.light) << c.name;
  }
}

// The real runner on a PATH where neither tool can be found: dark.
TEST(ThemeProbe, NoDesktopToolsGiveDark) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(system_prefers_light_theme());
}

TEST(ThemeProbe, AsksThePortalThenTheSettingByArgumentVector) {
  // Both portal calls end with exit code 1, which forces the whole chain of ReadOne, Read and the
  // setting.
  Desk d{failed(), failed(), ok("'default'\n"), {}};
  d.probe();
  // ASSERT, because the checks below index calls[0] to calls[2].
  ASSERT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(d.calls[0], (std::vector<std::string>{"gdbus", "call", "--session", "--timeout", "2", "--dest",
                                                  "org.freedesktop.portal.Desktop", "--object-path",
                                                  "/org/freedesktop/portal/desktop", "--method",
                                                  "org.freedesktop.portal.Settings.ReadOne",
                                                  "org.freedesktop.appearance", "color-scheme"}));
  EXPECT_EQ(d.calls[1].at(10), "org.freedesktop.portal.Settings.Read");
  EXPECT_EQ(d.calls[2], (std::vector<std::string>{"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}));

  // A portal answer is final: the setting is not asked.
  Desk answered{ok("(<uint32 2>,)"), std::nullopt, ok("'prefer-dark'\n"), {}};
  answered.probe();
  EXPECT_EQ(answered.calls.size(), 1u);
}

TEST(Program, OutputExitCodeMissingProgramAndTimeLimit) {
  auto echo = find_program("echo");
  ASSERT_TRUE(echo);
  SpawnOptions o;
  o.program = *echo;
  o.args = {"a b", "$HOME"};
  auto out = run_program(o, 5s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "a b $HOME\n");  // no shell saw the arguments

  EXPECT_FALSE(find_program("tw-no-such-tool"));
  EXPECT_FALSE(find_program("../echo"));
  EXPECT_FALSE(run_desktop_tool({"tw-no-such-tool"}));

  auto falsy = find_program("false");
  ASSERT_TRUE(falsy);
  o.program = *falsy;
  // The options are reused from the echo run, so its arguments have to be cleared.
  o.args = {};
  auto f = run_program(o, 5s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->exit_code, 1);

  auto sleep = find_program("sleep");
  ASSERT_TRUE(sleep);
  o.program = *sleep;
  o.args = {"30"};
  // The program would sleep for 30 seconds and the limit is 200 ms. The bound of 10 seconds leaves
  // room for a slow machine, yet still fails if the call waits for the program's own end.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_program(o, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
}  // namespace tw::platform
