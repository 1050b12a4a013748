/*
 * Checks how the end of a game run becomes a diagnosis. A crash report of this run is looked for
 * first, then a JVM error log, then the game's output, and the exit code fills the headline when
 * no rule gives a known cause. A map from mod id to name and jar, read from `mods` and the client
 * jar, lets the verdict name the mod at fault. The fixture supplies a temporary instance folder, a
 * fixed clock and helpers that write reports with chosen file times, since the time decides
 * whether a report belongs to the run.
 */
#include "crash/exit.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/file_tree.hpp"
#include "support/clock.hpp"
#include "support/fixtures.hpp"

namespace tw::crash {
namespace {

namespace fs = std::filesystem;
using instance::Diagnosis;

// Start of the run in epoch milliseconds. File times in the tests are set relative to it.
constexpr std::int64_t kStart = 1'700'000'000'000;
// Output that gives the "memory" verdict on its own, so a test can tell whether the output was
// consulted.
const std::vector<std::string> kOomOutput = {"[Render thread/INFO]: loading",
                                             "java.lang.OutOfMemoryError: Java heap space"};

// A jar whose metadata nests the jars of `nested` (path in the jar -> jar bytes).
std::string nesting_jar(const std::string& id, const std::vector<std::pair<std::string, std::string>>& nested,
                        const std::string& extra_jars = "") {
  // Builds the elements of the "jars" array: one nested "lib.jar" gives {"file":"lib.jar"}.
  // Doubled braces in the format strings come out as single ones.
  std::string list;
  for (const auto& [path, bytes] : nested) list += fmt::format("{}{{\"file\":\"{}\"}}", list.empty() ? "" : ",", path);
  // Goes into the array as raw JSON, which lets a test add elements that are malformed or name a
  // jar that is not there.
  if (!extra_jars.empty()) list += (list.empty() ? "" : ",") + extra_jars;
  test::JarBuilder jar(id, "1.0");
  jar.mod_json(fmt::format(R"({{"schemaVersion":1,"id":"{}","version":"1.0","jars":[{}]}})", id, list));
  for (const auto& [path, bytes] : nested) jar.entry(path, bytes);
  return jar.bytes();
}

// The names of `folder` in the order the system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : platform::list_directory(folder)) out.push_back(e.name.string());
  return out;
}

// The clock stands still at a known time, so the at_ms of a diagnosis can be compared exactly.
// `inst` plays the instance folder.
struct CrashExit : ::testing::Test {
  test::TempDir dir{"tw-crash"};
  fs::path inst = dir / "inst";
  test::ManualClock clock{1'717'200'000'000};

  CrashExit() { fs::create_directories(inst); }
  Diagnosis diagnose(std::optional<int> code, const std::vector<std::string>& output = {}) {
    return diagnose_game_exit(inst, kStart, code, output, std::nullopt, clock);
  }
  // Writes a file into `crash-reports` with the given modification time in milliseconds and
  // returns its path, which is what `source` is compared with.
  fs::path report(const std::string& name, std::string_view text, std::int64_t mtime) {
    test::write_file(inst / "crash-reports" / name, text, mtime);
    return inst / "crash-reports" / name;
  }
};

TEST_F(CrashExit, ModMapReadsTopLevelAndNestedDeclarations) {
  const std::string lib = test::JarBuilder("examplelib", "1").name("Example Lib").bytes();
  // Both listing orders: in each pair one jar nests examplelib, the other declares it.
  for (const auto& [nester, provider] :
       {std::pair{"a-nester.jar", "b-provider.jar"}, {"b-nester.jar", "a-provider.jar"}}) {
    const fs::path mods = inst / "mods";
    // Clears the jars of the previous pass, which would otherwise add entries of their own.
    fs::remove_all(mods);
    test::write_file(mods / nester, nesting_jar("nester", {{"META-INF/jars/lib.jar", lib}}));
    test::write_file(mods / provider, test::JarBuilder("examplelib", "2").name("Example Lib Full").bytes());
    test::JarBuilder("examplemod", "1").write(mods / "ExampleMod.jar");
    // The jar that declares examplelib at its top level gives both name and file, in either order
    // of the names. ExampleMod.jar sets no display name, so its id serves as the name.
    const ModMap map = build_mod_map(inst);
    EXPECT_EQ(map, (ModMap{{"examplelib", {"Example Lib Full", provider}},
                           {"examplemod", {"examplemod", "ExampleMod.jar"}},
                           {"nester", {"nester", nester}}}))
        << nester;
  }
}

TEST_F(CrashExit, ModMapPassesOverWhatIsNoPlayersJar) {
  const fs::path mods = inst / "mods";
  fs::create_directories(mods);
  // The ending must be exactly ".jar", so neither "Upper.JAR" nor a switched-off jar is read. The
  // launcher's own two jars below are left out by name.
  test::JarBuilder("upper", "1").write(mods / "Upper.JAR");
  test::JarBuilder("off", "1").write(mods / "off.jar.disabled");
  test::JarBuilder("tarnwick", "1").write(mods / "tarnwick-client-1.21.4.jar");
  test::JarBuilder("bench", "1").write(mods / "tarnwick-bench.jar");
  test::write_file(mods / "broken.jar", "PK not a zip");
  test::JarBuilder("x", "1").mod_json("[1,2]").write(mods / "array.jar");
  // An id that is not text drops the whole jar, whereas a name that is not text only falls back to
  // the id, as named.jar shows.
  test::JarBuilder("x", "1").mod_json(R"({"id":7,"name":"Seven"})").write(mods / "numeric.jar");
  test::JarBuilder("named", "1").mod_json(R"({"id":"named","name":["not","text"]})").write(mods / "named.jar");
  fs::create_symlink(mods / "named.jar", mods / "link.jar");
  ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);  // must not block the read
  // Nested paths that are missing, not text, not objects, or hold no jar.
  test::write_file(mods / "holder.jar",
                   nesting_jar("holder", {{"META-INF/jars/bad.jar", "junk"}},
                               R"("plain",{"file":5},{"file":"META-INF/jars/missing.jar"})"));
  // The bad nested elements cost holder.jar nothing: its own entry stays and only the nested ones
  // are skipped.
  EXPECT_EQ(build_mod_map(inst), (ModMap{{"holder", {"holder", "holder.jar"}}, {"named", {"named", "named.jar"}}}));

  fs::remove_all(mods);
  EXPECT_TRUE(build_mod_map(inst).empty());
}

TEST_F(CrashExit, AmongNestedDeclarationsTheFirstMetWins) {
  const fs::path mods = inst / "mods";
  const std::string lib = test::JarBuilder("shared", "1").bytes();
  test::write_file(mods / "one.jar", nesting_jar("one", {{"lib.jar", lib}}));
  test::write_file(mods / "two.jar", nesting_jar("two", {{"lib.jar", lib}}));
  // A jar that declares at its top level what it also nests keeps the top level.
  const std::string old_self = test::JarBuilder("self", "0").name("Old").bytes();
  test::write_file(mods / "self.jar", nesting_jar("self", {{"self.jar", old_self}}));
  // The file system decides which of the two jars is listed first, so the expected winner is
  // worked out from the same listing instead of being written down.
  std::string first;
  for (const std::string& name : listing(mods))
    if (name != "self.jar" && first.empty()) first = name;
  const ModMap map = build_mod_map(inst);
  // Neither jar declares "shared" at its top level, so the entry points to the outer jar that was
  // met first, as that is the file the player sees.
  EXPECT_EQ(map.at("shared").file, first);
  EXPECT_EQ(map.at("self"), (ModEntry{"self", "self.jar"}));
}

TEST_F(CrashExit, ReportsOfThisRunOnlyWithTwoSecondsSlack) {
  const std::string oom = "java.lang.OutOfMemoryError: Java heap space\n";
  // 2500 ms before the start is outside the two seconds of slack, so the report is taken as one
  // from an earlier run. The one at 1500 ms below is inside it.
  report("crash-old.txt", oom, kStart - 2500);
  EXPECT_EQ(diagnose(1).source, std::nullopt);
  EXPECT_EQ(diagnose(1).headline, "The game closed with exit code 1");

  const fs::path fresh = report("crash-fresh.txt", oom, kStart - 1500);
  const Diagnosis d = diagnose(1);
  EXPECT_EQ(d.cause, "memory");
  EXPECT_EQ(d.headline, "Minecraft ran out of memory");
  EXPECT_EQ(d.source, fresh.string());
  EXPECT_EQ(d.at_ms, 1'717'200'000'000u);

  EXPECT_EQ(newest_matching_file(inst / "crash-reports", is_crash_report_name, kStart), fresh);
  // With the slack taken off, kStart + 2001 gives a cutoff of kStart + 1, which is later than both
  // reports.
  EXPECT_EQ(newest_matching_file(inst / "crash-reports", is_crash_report_name, kStart + 2001), std::nullopt);
  EXPECT_EQ(newest_matching_file(inst / "missing", is_crash_report_name, 0), std::nullopt);
}

TEST_F(CrashExit, OfEqualTimesTheOneListedLaterWins) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) report(name, "x", kStart + 10);
  // The newest file of the folder, but its ending rules it out. If names were not checked first,
  // it would win.
  report("newest.log", "x", kStart + 99);  // not a crash report
  fs::create_directories(inst / "crash-reports" / "older-folder.txt");
  // Gives the folder a time before the three reports. Creating it stamped it with the present,
  // which is far later than kStart.
  test::set_mtime(inst / "crash-reports" / "older-folder.txt", kStart);
  std::string last;
  // Keeps the last match of the listing, since the three reports share one time and the later one
  // listed must win the tie.
  for (const std::string& n : listing(inst / "crash-reports"))
    if (n.ends_with(".txt") && n != "older-folder.txt") last = n;
  EXPECT_EQ(find_latest_crash_report(inst), inst / "crash-reports" / last);
}

TEST_F(CrashExit, CrashReportBeforeJvmLogBeforeOutput) {
  test::write_file(inst / "hs_err_pid42.log",
                   "# A fatal error has been detected by the Java Runtime Environment:\n# C  [lwjgl.so+0x1]\n", kStart);
  // This file and the next are newer than the real log but miss the name pattern, one by its
  // ending and one by its start. Either would bring a different evidence line.
  test::write_file(inst / "hs_err_pid43.txt", "EXCEPTION_ACCESS_VIOLATION\n", kStart + 5);
  test::write_file(inst / "xhs_err_pid44.log", "EXCEPTION_ACCESS_VIOLATION\n", kStart + 5);
  Diagnosis d = diagnose(134, kOomOutput);
  EXPECT_EQ(d.cause, "native");
  EXPECT_EQ(d.evidence, "# C  [lwjgl.so+0x1]");
  EXPECT_EQ(d.source, (inst / "hs_err_pid42.log").string());

  // Once a crash report exists the JVM log is no longer used, even though it had a verdict. The
  // report says nothing useful, so the cause comes from the output while `source` still names the
  // report.
  const fs::path r = report("crash-2024.txt", "Description: Rendering\nSuspected Mods: None\n", kStart + 1);
  d = diagnose(134, kOomOutput);
  EXPECT_EQ(d.cause, "memory") << "an unknown crash report gives way to the output's verdict";
  EXPECT_EQ(d.source, r.string());
}

TEST_F(CrashExit, UnreadableReportGivesWayToTheOutput) {
  // The bytes 0xFF and 0xFE make the file invalid as UTF-8. The diagnosis still names it as the
  // source, so the player can open it.
  const fs::path r = report("crash.txt", "ok \xff\xfe broken UTF-8\njava.lang.OutOfMemoryError\n", kStart);
  Diagnosis d = diagnose(1, kOomOutput);
  EXPECT_EQ(d.cause, "memory");
  EXPECT_EQ(d.source, r.string());

  // A FIFO named like a report is never opened (opening it would block).
  fs::remove(r);
  // A new FIFO carries the current time, well after kStart, so it passes as a report of this run
  // and reaches the step that has to refuse it.
  ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0);
  d = diagnose(1, kOomOutput);
  EXPECT_EQ(d.cause, "memory");
  EXPECT_EQ(d.source, r.string());
}

TEST_F(CrashExit, AJvmLogNeverLeadsToTheOutput) {
  const fs::path log = inst / "hs_err_pid7.log";
  // An empty log gives no cause. Unlike an unknown crash report, it does not hand over to the
  // output, so the memory error there goes unused and the cause stays "unknown".
  test::write_file(log, "", kStart);
  const Diagnosis d = diagnose(-1, kOomOutput);
  EXPECT_EQ(d.headline, "The game closed with exit code -1");
  EXPECT_EQ(d.detail, "No crash report was written. The log may show more.");
  EXPECT_EQ(d.cause, "unknown");
  EXPECT_EQ(d.source, log.string());
}

TEST_F(CrashExit, ExitCodeHeadlineOnlyForUnknownVerdicts) {
  // Without an exit code the headline has no number to show and uses the general wording.
  const Diagnosis none = diagnose(std::nullopt);
  EXPECT_EQ(none.headline, "The game closed unexpectedly");
  EXPECT_EQ(none.detail, "No crash report was written. The log may show more.");
  EXPECT_EQ(none.source, std::nullopt);

  // Finding a first error fills detail and evidence, but no rule names a cause, so the headline
  // still comes from the exit code.
  const Diagnosis first_error = diagnose(1, {"java.lang.IllegalStateException: boom", "\tat org.x.Y.z(Y.java)"});
  EXPECT_EQ(first_error.headline, "The game closed with exit code 1");
  EXPECT_EQ(first_error.detail, "First error: java.lang.IllegalStateException: boom");
  EXPECT_EQ(first_error.evidence, "java.lang.IllegalStateException: boom");

  // A known cause keeps its own headline and the exit code is not mentioned.
  EXPECT_EQ(diagnose(1, kOomOutput).headline, "Minecraft ran out of memory");
}

TEST_F(CrashExit, TheRulesNameModsFromTheMap) {
  fs::create_directories(inst / "mods");
  test::JarBuilder("examplemod", "1").name("Example Mod").write(inst / "mods" / "ExampleMod-1.0.jar");
  // The rule takes the id "examplemod" from the line, and the map turns it into a display name and
  // a file. With `mods` gone, the id itself is shown and no file is named.
  Diagnosis d = diagnose(1, {"Critical injection failure: Mixin x from mod examplemod] failed"});
  EXPECT_EQ(d.mod_name, "Example Mod");
  EXPECT_EQ(d.mod_file, "ExampleMod-1.0.jar");
  fs::remove_all(inst / "mods");
  d = diagnose(1, {"Critical injection failure: Mixin x from mod examplemod] failed"});
  EXPECT_EQ(d.mod_name, "examplemod");
  EXPECT_EQ(d.mod_file, std::nullopt);
}

// The client runs from where it ships (not from `mods`): a crash in its
// packages reads as that mod, with its name, and never offers to switch off a
// file; the jars it nests are not the player's mods.
TEST_F(CrashExit, TheClientJarTheGameRanWithCountsAsItsMod) {
  const fs::path client = dir / "resources" / "client" / "tarnwick-client-1.21.4.jar";
  fs::create_directories(client.parent_path());
  fs::create_directories(inst / "mods");
  // The metadata given below replaces what the constructor's id and version would produce, so the
  // jar declares "tarnwick" and not "unused".
  test::JarBuilder("unused", "0")
      .mod_json(R"({"schemaVersion":1,"id":"tarnwick","name":"Tarnwick Client","version":"1.0",)"
                R"("jars":[{"file":"META-INF/jars/lib.jar"}]})")
      .entry("META-INF/jars/lib.jar", test::JarBuilder("clientlib", "1").bytes())
      .write(client);
  test::JarBuilder("examplemod", "1").name("Example Mod").write(inst / "mods" / "ExampleMod-1.0.jar");
  // The nested "clientlib" is missing from the map on purpose, while the client's own entry
  // carries the jar's file name.
  EXPECT_EQ(build_mod_map(inst, client),
            (ModMap{{"examplemod", {"Example Mod", "ExampleMod-1.0.jar"}},
                    {"tarnwick", {"Tarnwick Client", "tarnwick-client-1.21.4.jar"}}}));
  // A client path that does not exist adds no entry and raises no error.
  EXPECT_EQ(build_mod_map(inst, dir / "missing.jar"), (ModMap{{"examplemod", {"Example Mod", "ExampleMod-1.0.jar"}}}));

  const std::vector<std::string> output = {
      "java.lang.NullPointerException: Cannot read field \"hud\"",
      "\tat knot//net.minecraft.client.gui.Gui.render(Gui.java:10)",
      "\tat knot//com.tarnwick.client.hud.HudLayer.draw(HudLayer.java:42)"};
  // The topmost frame belongs to Minecraft, yet the blame goes to the client frame below it.
  // mod_file stays empty although the map holds a file name, because the player has no such file
  // in `mods` to switch off.
  Diagnosis d = diagnose_game_exit(inst, kStart, 1, output, client, clock);
  EXPECT_EQ(d.cause, "mod-error");
  EXPECT_EQ(d.headline, "Tarnwick Client threw an error");
  EXPECT_EQ(d.mod_id, "tarnwick");
  EXPECT_EQ(d.mod_name, "Tarnwick Client");
  EXPECT_EQ(d.mod_file, std::nullopt);

  // Here the line names the mod id outright instead of a package, and the client must still come
  // out with its name and without a file.
  d = diagnose_game_exit(inst, kStart, 1, {"Critical injection failure: Mixin x from mod tarnwick] failed"}, client, clock);
  EXPECT_EQ(d.confidence, "high");
  EXPECT_EQ(d.mod_name, "Tarnwick Client");
  EXPECT_EQ(d.mod_file, std::nullopt);

  // Without the client the same crash names no mod.
  EXPECT_EQ(diagnose(1, output).cause, "unknown");
}

// Both name tests respect case, and the ending must close the name, so a rotated
// "hs_err_pid1234.log.1" is not taken for a JVM log.
TEST(CrashNames, ReportAndJvmLogTests) {
  EXPECT_TRUE(is_crash_report_name("crash-2024-01-01_00.00.00-client.txt"));
  EXPECT_FALSE(is_crash_report_name("crash.TXT"));
  EXPECT_TRUE(is_jvm_error_log_name("hs_err_pid1234.log"));
  EXPECT_FALSE(is_jvm_error_log_name("hs_err_pid1234.log.1"));
  EXPECT_FALSE(is_jvm_error_log_name("HS_ERR_PID1.log"));
}

// Damaged jars, random reports and random output always end in a verdict.
TEST_F(CrashExit, AnyFilesGiveAVerdict) {
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  const std::string lib = test::JarBuilder("lib", "1").bytes();
  const std::string jar = nesting_jar("outer", {{"lib.jar", lib}});
  // The step grows with the jar and keeps the loop to at most 97 cuts: a jar of 970 bytes is cut
  // every 11 bytes, 89 times. The first cut, at 0, leaves an empty file.
  for (std::size_t n = 0; n < jar.size(); n += 1 + jar.size() / 97) {
    std::string cut = jar.substr(0, n);
    // At odd lengths one byte is overwritten as well, so both shortened and altered jars are
    // covered. The check for an empty string keeps the remainder from dividing by zero.
    if (n % 2 == 1 && !cut.empty()) cut[rng() % cut.size()] = static_cast<char>(rng());
    test::write_file(inst / "mods" / "m.jar", cut);
    std::string noise(rng() % 300, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // Dated at the start of the run, so the noise is really examined and not skipped as old.
    report("crash.txt", noise, kStart);
    const Diagnosis d = diagnose(static_cast<int>(rng()), {noise, "Exception"});
    EXPECT_FALSE(d.headline.empty());
    // The noise is mostly invalid UTF-8 and may be quoted as evidence or detail, so these texts
    // must be made valid before they leave the diagnosis.
    EXPECT_TRUE(text::is_valid_utf8(d.detail + d.headline + d.evidence.value_or("")));
  }
}

}  // namespace
}  // namespace tw::crash
