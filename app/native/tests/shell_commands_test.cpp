/*
 * Checks the launcher's command table and a few general commands from call to reply. The table
 * tests compare the areas' own registrations with the launcher's full table and with the list of
 * commands that run synchronously. The others build a CommandHarness, which brings an app, a data
 * folder, a resource folder and counted hooks, put files in place, call a command by name and
 * compare the JSON text of the reply. A few call a function directly and compare the text of the
 * error it throws.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/all_commands.hpp"
#include "app/instance_idle.hpp"
#include "app/process_start.hpp"
#include "command_harness.hpp"
#include "command_list.hpp"
#include "commands/settings/shell.hpp"

namespace fs = std::filesystem;
using tw::test::CommandHarness;

namespace {

// std::getline drops the newline, so a file that ends in one yields no extra empty entry, and a
// missing last newline does not show here.
std::vector<std::string> read_lines(const fs::path& p) {
  std::istringstream in(tw::test::read_file(p));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(CommandList, HoldsEveryCommandOnce) {
  std::set<std::string> names;
  std::size_t count = 0;
  const auto areas = tw::test::registered_areas();
  for (const auto& area : areas)
    for (const auto& c : area.commands) {
      ++count;
      // The set spans the areas, so a name used in two different areas fails as well as one
      // repeated within an area.
      EXPECT_TRUE(names.insert(c.name).second) << "registered twice: " << c.name;
      // A set folds repeated keys together: fewer entries than the list means an argument was
      // declared twice.
      std::set<std::string> keys(c.args.begin(), c.args.end());
      EXPECT_EQ(keys.size(), c.args.size()) << c.name;
    }
  // Exact totals, so adding or removing a command or an area means changing these numbers with it.
  EXPECT_EQ(areas.size(), 13u);
  EXPECT_EQ(count, 126u);
  EXPECT_EQ(tw::test::kSyncCommands.size(), 20u);
  // Catches a listed name that no area registers, which the mode check of the next test would pass
  // over.
  for (const auto& name : tw::test::kSyncCommands) EXPECT_TRUE(names.contains(name)) << name;
}

// The launcher's own table is every area's registration, in area order;
// only the listed commands run on the delivering thread.
TEST(CommandList, TheLaunchersTableIsEveryAreasRegistration) {
  tw::app::CommandTable table;
  tw::app::register_all_commands(table);
  std::vector<std::string> from_areas;
  for (const auto& area : tw::test::registered_areas())
    for (const auto& c : area.commands) from_areas.push_back(c.name);
  std::vector<std::string> registered;
  for (const auto& c : table.all()) {
    registered.push_back(c.name);
    // Compares both ways: a listed command must be sync, and an unlisted one must not be.
    EXPECT_EQ(c.mode == tw::app::Mode::sync, tw::test::kSyncCommands.contains(c.name)) << c.name;
    // The registration names only what the page sends: the context is
    // handed to the body, never read from the arguments.
    for (const auto& key : c.args) EXPECT_TRUE(key != "state" && key != "app") << c.name << ": " << key;
  }
  // Vectors compare element by element, so the order of areas and of commands within them counts
  // too.
  EXPECT_EQ(registered, from_areas);
}

TEST(InstanceIdleGuard, RefusesOnlyForTheRunningInstance) {
  CommandHarness h;
  // The key alone marks the instance as running; its entry is null and the guard still refuses.
  h.app->games.running_games.with([](auto& games) { games["b"] = nullptr; });

  EXPECT_NO_THROW(tw::app::ensure_instance_idle(*h.app, "a", "adding files"));
  EXPECT_NO_THROW(tw::app::ensure_instance_idle(*h.app, "not an instance", "adding files"));
  EXPECT_EQ(h.hooks->stops, 2);  // the warm game is ended each time the guard passes

  try {
    tw::app::ensure_instance_idle(*h.app, "b", "changing graphics settings (Minecraft saves its own on exit)");
    ADD_FAILURE() << "no refusal";
  } catch (const tw::Error& e) {
    // The guard's last argument is set into the sentence between "Close the game before " and the
    // full stop, so callers pass a phrase, not a sentence.
    EXPECT_EQ(e.text(), "Close the game before changing graphics settings (Minecraft saves its own on exit).");
  }
  EXPECT_EQ(h.hooks->stops, 2);  // a refusal leaves the warm game alone
}

TEST(AppReady, AppendsOneLinePerCall) {
  CommandHarness h;
  tw::test::write_file(h.dir / "startup.log", "earlier line\n");
  // Taken before the calls, so it is a lower bound for the time stamp that opens the first new
  // line.
  const auto before = tw::system_clock().unix_ms();
  for (int i = 0; i < 2; ++i) {
    auto r = h.call("app_ready");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
  }
  auto lines = read_lines(h.dir / "startup.log");
  // One line from before plus two calls; asserted, since the indexing below needs three entries.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  const std::regex form(R"((\d+) ui_ready_ms=(\d+))");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(lines[1], m1, form)) << lines[1];
  ASSERT_TRUE(std::regex_match(lines[2], m2, form)) << lines[2];
  EXPECT_GE(std::stoll(m1[1]), before);
  // The second call cannot report less time since the start than the first, but both may fall in
  // the same millisecond.
  EXPECT_LE(std::stoll(m1[2]), std::stoll(m2[2]));
  EXPECT_TRUE(tw::test::read_file(h.dir / "startup.log").ends_with("\n"));
}

TEST(AppReady, UnwritableLogIsIgnored) {
  CommandHarness h;
  // A folder in the file's place, and a FIFO that would block a writer.
  fs::create_directory(h.dir / "startup.log");
  EXPECT_EQ(h.call("app_ready").json, "null");

  CommandHarness fifo;
  ASSERT_EQ(::mkfifo((fifo.dir / "startup.log").c_str(), 0600), 0);
  auto r = fifo.call("app_ready");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
}

TEST(AppReady, ReadOnlyLogIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  CommandHarness h;
  tw::test::write_file(h.dir / "startup.log", "kept\n");
  fs::permissions(h.dir / "startup.log", fs::perms::owner_read);
  auto r = h.call("app_ready");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(tw::test::read_file(h.dir / "startup.log"), "kept\n");
}

TEST(AppInfo, ReportsVersionDataDirAndClientVersions) {
  CommandHarness none;
  auto r = none.call("app_info");
  EXPECT_TRUE(r.ok);
  // The path goes through the JSON writer so that quotes or backslashes in it are escaped as in
  // the reply. The version is spelled out and has to change with the launcher's.
  EXPECT_EQ(r.json, R"({"version":"1.0.5","data_dir":)" + nlohmann::json(none.dir.path().string()).dump() +
                        R"(,"client_versions":[]})");

  // One jar for 1.21.1 yields two entries, the exact version and then 1.21.
  CommandHarness jars({}, {{"1.21.1", "/r/tarnwick-client-1.21.1.jar"}});
  EXPECT_TRUE(jars.call("app_info").json.ends_with(R"("client_versions":["1.21.1","1.21"]})"));
}

TEST(AppInfo, DataDirThatIsNotUtf8Fails) {
  tw::test::TempDir dir;
  tw::app::App app(dir / std::string("bad-\xff"), {});
  const tw::app::AppHandle handle;
  try {
    // Called directly and not through the table, so the error arrives here as an exception and not
    // as a failed reply.
    tw::app::app_info({app, handle});
    ADD_FAILURE() << "no error";
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "path contains invalid UTF-8 characters");
  }
}

TEST(ThirdPartyNotices, ReadsTheFileOfTheResourceFolder) {
  CommandHarness h;
  tw::test::write_file(h.resources / "THIRD-PARTY-NOTICES.txt", "zlib \xC3\xA9\n");
  auto r = h.call("third_party_notices");
  EXPECT_TRUE(r.ok);
  // The two bytes of the accented letter pass through unescaped, while the newline becomes a
  // backslash and an n.
  EXPECT_EQ(r.json, "\"zlib \xC3\xA9\\n\"");
}

TEST(ThirdPartyNotices, ReadFailuresNameThePath) {
  CommandHarness h;
  const std::string path = (h.resources / "THIRD-PARTY-NOTICES.txt").string();
  auto missing = h.call("third_party_notices");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, nlohmann::json("Cannot read " + path + ": No such file or directory").dump());

  // The file exists now, so the failure moves from opening it to checking its text; the sentence
  // keeps the same beginning.
  tw::test::write_file(path, "ok \xff");
  auto bad = h.call("third_party_notices");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, nlohmann::json("Cannot read " + path + ": stream did not contain valid UTF-8").dump());
}

TEST(ProcessStart, IsFixedOnceTaken) {
  tw::app::mark_process_start();
  const auto first = tw::app::process_start();
  tw::app::mark_process_start();
  EXPECT_EQ(tw::app::process_start(), first);
  EXPECT_LE(first, std::chrono::steady_clock::now());
}
