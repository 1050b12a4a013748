/*
 * Checks how a stored instance description and a set of launch options become a running Java
 * process. The argument tests call the version, template and java_arguments functions directly and
 * compare their results. The build tests go through LaunchFixture: they change the spec, options
 * or files, store the spec with write_spec, give the fake Java its script, and call
 * build_launch_command. That call gets only the folders and options, so a changed spec counts only
 * once it is written. What the fake Java saw is read back with record() after finish().
 */
#include "launch/command.hpp"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "http/online.hpp"
#include "instance/launch_description.hpp"
#include "java/discovery.hpp"
#include "support/launch_fixture.hpp"
#include "version/rules.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;
using test::LaunchFixture;

using tw::digest::sha1_hex;
using ::testing::HasSubstr;
using ::testing::Not;

// Folds both outcomes of a build into one string, so a test can compare a refusal and a start in
// the same way. kind is written only when an Error is thrown, so callers preset it to a value they
// can tell apart. Other exception types pass through and fail the test.
std::string build_error(LaunchFixture& f, ErrorKind* kind = nullptr) {
  try {
    auto game = build_launch_command(f.data.path(), f.inst, f.options);
    game.child->kill();
    // Waits for the killed child to be reported as ended before the fixture's folder can go. The
    // wait is bounded at 500 rounds of 10 ms, about 5 seconds, so a stuck child cannot hang the
    // run.
    for (int i = 0; i < 500 && !game.child->poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return "(started)";
  } catch (const Error& e) {
    if (kind) *kind = e.kind();
    return e.text();
  }
}

TEST(LaunchJavaMajor, VersionTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> major;
  };
  // A leading "1." is the old numbering, so "1.8.0_392" gives 8, and "1" or "1.x" has no second
  // number to take. Otherwise the leading digits count: "25-ea" gives 25. "0" is a real 0,
  // distinct from no result. 4294967296 is 2^32, one more than the type holds, and a sign or a
  // leading space is refused.
  for (const Case& c : {Case{"1.8.0_392", 8}, Case{"17.0.9+9", 17}, Case{"21.0.2", 21}, Case{"25-ea", 25},
                        Case{"1", std::nullopt}, Case{"1.x", std::nullopt}, Case{"", std::nullopt},
                        Case{"unknown", std::nullopt}, Case{"+17", std::nullopt}, Case{"0", 0},
                        Case{"4294967296", std::nullopt}, Case{" 21", std::nullopt}})
    EXPECT_EQ(version::java_major_version(c.text), c.major) << c.text;
}

TEST(LaunchArgTemplate, StopsAtTheFirstUnknownOrUnclosedPlaceholder) {
  // The access token is itself placeholder text, which lets a case below show that inserted values
  // are not expanded a second time.
  const PlaceholderTable table = placeholder_table(
      [] {
        instance::InstanceSpec s;
        s.minecraft = "1.21.4";
        s.version_type = "release";
        return s;
      }(),
      {"Steve", "uuid", "${version_name}"}, "/i", "/a", "cp");
  // Pins the number of known placeholders, so adding or dropping one has to be a deliberate change
  // here too.
  EXPECT_EQ(table.size(), 18u);
  struct Case {
    const char* in;
    const char* out;
  };
  // The first unknown or unclosed placeholder ends the expansion and the rest is copied as it
  // stands: in the first case ${version_type} is a known name but stays, because ${nope} comes
  // before it. A lone closing brace does not stop anything, so "}${clientid}" becomes "}0".
  for (const Case& c : {Case{"${version_name}-${nope}-${version_type}", "1.21.4-${nope}-${version_type}"},
                        Case{"x${auth_uuid", "x${auth_uuid"}, Case{"}${clientid}", "}0"},
                        Case{"a${}${clientid}", "a${}${clientid}"},
                        Case{"${auth_access_token}${clientid}", "${version_name}0"},
                        Case{"${user_type}/${classpath_separator}", "msa/:"}, Case{"plain", "plain"}})
    EXPECT_EQ(expand_arg_template(c.in, table), c.out) << c.in;
  // With an empty table even a normally known name counts as unknown and stays in the text.
  EXPECT_EQ(expand_arg_template("${clientid}", {}), "${clientid}");
}

TEST(LaunchJavaArguments, CollectorMatrix) {
  const std::vector<std::string> g1 = {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                       "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                       "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M"};
  // head is the part of the list that depends on collector and Java version; the launcher's own
  // switches and the main class follow it in each case.
  struct Case {
    std::string gc;
    std::uint32_t major;
    std::vector<std::string> head;
  };
  // Takes the first list by value, so the shared g1 list and the case's head stay unchanged
  // between uses.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The name "zgc" is matched exactly and needs Java 21 or later; "ZGC", "auto", an empty name and
  // older versions get the G1 set. Java 21 and 22 also get -XX:+ZGenerational, 23 and later do
  // not. Compact object headers depend on the version alone: they appear for 25 and 26 with either
  // collector, and come before -Xmx. Major 0 is treated like an old Java.
  const std::vector<Case> cases = {
      {"zgc", 25, {"-XX:+UseCompactObjectHeaders", "-Xmx3000M", "-XX:+UseZGC"}},
      {"zgc", 24, {"-Xmx3000M", "-XX:+UseZGC"}},
      {"zgc", 23, {"-Xmx3000M", "-XX:+UseZGC"}},
      {"zgc", 22, {"-Xmx3000M", "-XX:+UseZGC", "-XX:+ZGenerational"}},
      {"zgc", 21, {"-Xmx3000M", "-XX:+UseZGC", "-XX:+ZGenerational"}},
      {"zgc", 17, with({"-Xmx3000M"}, g1)},
      {"zgc", 0, with({"-Xmx3000M"}, g1)},
      {"ZGC", 25, with({"-XX:+UseCompactObjectHeaders", "-Xmx3000M"}, g1)},
      {"auto", 21, with({"-Xmx3000M"}, g1)},
      {"", 26, with({"-XX:+UseCompactObjectHeaders", "-Xmx3000M"}, g1)},
  };
  instance::InstanceSpec spec;
  spec.main_class = "Main";
  spec.game_jar = "/g/client.jar";
  for (const auto& c : cases) {
    LaunchOptions o;
    o.memory_mb = 3000;
    o.gc = c.gc;
    o.bench_out = "/b";
    // The spec has no arguments of its own and no archive is passed, so the table may be empty and
    // the main class ends the list.
    auto args = java_arguments(spec, o, {}, c.major, std::nullopt, "https://o");
    auto expected = with(c.head, {"-Dfabric.gameJarPath=/g/client.jar", "-Dtarnwick.launcher=1.0.5",
                                  "-Dtarnwick.online=https://o", "-Dtarnwick.bench.out=/b", "Main"});
    EXPECT_EQ(args, expected) << c.gc << " " << c.major;
  }
}

// Fixes the complete order: memory, collector, archive, launcher properties, extra JVM arguments,
// the spec's JVM arguments, main class, the spec's game arguments, extra game arguments. Java
// treats whatever follows the main class as game arguments, so a JVM switch that slips behind it
// would have no effect on the VM.
TEST(LaunchJavaArguments, FullOrderWithArchiveAndExtras) {
  instance::InstanceSpec spec;
  spec.main_class = "Main";
  spec.game_jar = "/g/client.jar";
  spec.jvm_args = {"-cp", "${classpath}"};
  spec.game_args = {"--version", "${version_name}"};
  spec.minecraft = "1.21.4";
  LaunchOptions o;
  o.memory_mb = 2048;
  o.gc = "zgc";
  o.bench_out = "/i/logs/b.jsonl";
  // Extras are passed on literally while the spec's arguments are templates: this ${classpath}
  // survives in the expected list, and the one in jvm_args becomes "/l/a.jar:/l/b.jar".
  o.extra_jvm_args = {"-Dfabric.addMods=/r/c.jar", "${classpath}"};
  o.extra_game_args = {"--quickPlayMultiplayer", "${x}"};
  auto table = placeholder_table(spec, {}, "/i", "/a", "/l/a.jar:/l/b.jar");
  EXPECT_EQ(java_arguments(spec, o, table, 21, fs::path("/i/.cache/appcds/java-21.0.5.jsa"), "https://o"),
            (std::vector<std::string>{"-Xmx2048M", "-XX:+UseZGC", "-XX:+ZGenerational",
                                      "-XX:+AutoCreateSharedArchive",
                                      "-XX:SharedArchiveFile=/i/.cache/appcds/java-21.0.5.jsa",
                                      "-Dfabric.gameJarPath=/g/client.jar", "-Dtarnwick.launcher=1.0.5",
                                      "-Dtarnwick.online=https://o", "-Dtarnwick.bench.out=/i/logs/b.jsonl",
                                      "-Dfabric.addMods=/r/c.jar", "${classpath}", "-cp", "/l/a.jar:/l/b.jar",
                                      "Main", "--version", "1.21.4", "--quickPlayMultiplayer", "${x}"}));
}

TEST(LaunchBuild, StartsJavaWithTheArgumentsFromAPrivateFileOnly) {
  LaunchFixture f;
  f.options.app_cds = true;
  f.options.env.emplace_back("TW_LINK", "pipe-1");
  f.script("exit 0\n");
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_TRUE(game.child);
  // The record is read only after the child has finished, since the fake Java writes it while it
  // runs.
  ASSERT_EQ(LaunchFixture::finish(game), 0);
  EXPECT_LE(game.started_ms, game.checked_ms);
  EXPECT_LE(game.checked_ms, game.spawned_ms);

  auto r = f.record();
  const std::string argfile = game.arg_file->path().string();
  // The process gets just two arguments, the executable and "@" plus the file's path; Java reads
  // the real arguments out of that file.
  EXPECT_EQ(r["argv"], nlohmann::json::array({f.java.string(), "@" + argfile}));
  EXPECT_EQ(game.arg_file->path().parent_path(), f.inst / ".cache");
  // Octal 0600: only the owner may read or write the file, which matters because the access token
  // is in it.
  EXPECT_EQ(r["arg_file_mode"], 0600);
  EXPECT_EQ(r["cwd"], f.inst.string());
  EXPECT_EQ(r["env"]["TW_LINK"], "pipe-1");
  // The child holds just the three standard streams, so no other descriptor of the launcher leaks
  // into the game.
  EXPECT_EQ(r["fds"], nlohmann::json::array({0, 1, 2}));
  // The build creates this folder itself before the start; the script here only exits.
  EXPECT_TRUE(fs::is_directory(f.inst / ".cache" / "appcds"));

  // The libraries come first and the client jar last, joined with the ":" separator.
  const std::string cp = (f.data / "libraries/a.jar").string() + ":" + (f.data / "versions/client.jar").string();
  const std::vector<std::string> expected = {
      "-Xmx4096M", "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M",
      "-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile=" + (f.inst / ".cache/appcds/java-21.0.5.jsa").string(),
      "-Dfabric.gameJarPath=" + (f.data / "versions/client.jar").string(), "-Dtarnwick.launcher=1.0.5",
      "-Dtarnwick.online=" + http::online_base_url(), "-Dtarnwick.bench.out=" + f.options.bench_out.string(),
      "-Djava.library.path=" + (f.inst / "natives").string(), "-cp", cp, f.spec.main_class, "--username",
      "Steve", "--accessToken", "SECRET-TOKEN-123", "--assetsDir", (f.data / "assets").string(), "--version",
      "1.21.4"};
  EXPECT_EQ(r["args"], nlohmann::json(expected));
  // The token appears in the expected arguments above but must not be on the command line, which
  // other processes on the machine can list.
  EXPECT_THAT(r["argv"].dump(), Not(HasSubstr("SECRET-TOKEN-123")));

  // An explicit removal deletes the file while the holder is still alive, and path() keeps naming
  // where it was.
  game.arg_file->remove();
  EXPECT_FALSE(fs::exists(game.arg_file->path()));
}

TEST(LaunchBuild, ArgumentFileKeepsAwkwardArgumentsWhole) {
  LaunchFixture f;
  // Each entry holds something with a meaning in Java's argument file syntax or that is easily
  // mangled: whitespace and line breaks split arguments, quotes group them, a backslash escapes,
  // "#" starts a comment. The last one is a two-byte UTF-8 character.
  f.options.extra_game_args = {"two words", "quote\"d", "back\\slash", "#hash", "@at", "'single'", "tab\there",
                               "line\nbreak", "\xc3\xa9"};
  f.script("exit 0\n");
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_EQ(LaunchFixture::finish(game), 0);
  game.arg_file.reset();  // the file goes with its last holder
  auto r = f.record();
  // Extra game arguments close the list, so the last nine entries are exactly the nine given
  // above.
  std::vector<std::string> tail(r["args"].end() - 9, r["args"].end());
  EXPECT_EQ(tail, f.options.extra_game_args);
  // A default-made directory_iterator is the end marker, so equality means the folder is empty.
  // That holds only because app_cds is off here and no archive folder is made.
  EXPECT_EQ(fs::directory_iterator(f.inst / ".cache"), fs::directory_iterator());
}

// The chosen Java decides the switches, not the version recorded in the spec. Its home names no
// version, so although the spec says 25.0.1 and asks for zgc, the result is G1 and no archive.
TEST(LaunchBuild, ProbedJavaWithoutAVersionFallsBackToG1WithoutTheArchive) {
  LaunchFixture f;
  f.spec.java_version = "25.0.1";
  f.write_spec();
  f.options.gc = "zgc";
  f.options.app_cds = true;
  f.options.java_path = test::make_java_home(f.data / "elsewhere", false);
  f.script("exit 0\n");
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_EQ(LaunchFixture::finish(game), 0);
  auto r = f.record();
  EXPECT_EQ(r["argv"][0], f.options.java_path->string());
  // With major 25 the compact header switch would stand here in front of -Xmx, so this also shows
  // that the recorded version was not used.
  EXPECT_EQ(r["args"][0], "-Xmx4096M");
  EXPECT_EQ(r["args"][2], "-XX:+UseG1GC");
  EXPECT_THAT(r["args"].dump(), Not(HasSubstr("SharedArchive")));
}

// Two versions are in play: the probed 23.0.2 decides which switches are allowed, while the
// archive file keeps the name built from the recorded 25.0.1.
TEST(LaunchBuild, ProbedJavaKeepsTheRecordedArchiveName) {
  LaunchFixture f;
  f.spec.java_version = "25.0.1";
  f.write_spec();
  f.options.app_cds = true;
  f.options.java_path = test::make_java_home(f.data / "elsewhere", true, "23.0.2");
  f.script("exit 0\n");
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_EQ(LaunchFixture::finish(game), 0);
  auto r = f.record();
  // Index 7 follows from -Xmx at 0 and the six G1 switches at 1 to 6. A major of 25 would shift
  // everything by one through the compact header switch.
  EXPECT_EQ(r["args"][7], "-XX:+AutoCreateSharedArchive");
  EXPECT_EQ(r["args"][8], "-XX:SharedArchiveFile=" + (f.inst / ".cache/appcds/java-25.0.1.jsa").string());
}

TEST(LaunchJavaArguments, ArchiveSwitchesOnlyForAJavaThatKnowsThem) {
  instance::InstanceSpec spec;
  spec.main_class = "Main";
  // 18 and 19 sit on both sides of the limit, and 0 stands for a Java without a known version. The
  // archive path is passed each time, so java_arguments itself has to leave both switches out
  // below 19.
  for (const std::uint32_t major : {0u, 8u, 17u, 18u, 19u, 21u, 25u}) {
    LaunchOptions o;
    const auto args = java_arguments(spec, o, {}, major, fs::path("/i/a.jsa"), "https://o");
    const bool has = std::find(args.begin(), args.end(), "-XX:+AutoCreateSharedArchive") != args.end();
    const bool file = std::find(args.begin(), args.end(), "-XX:SharedArchiveFile=/i/a.jsa") != args.end();
    EXPECT_EQ(has, major >= 19) << major;
    EXPECT_EQ(file, major >= 19) << major;
  }
}

// The fake Java of a home that names Java 17 refuses the archive switch as
// the real one does.
TEST(LaunchBuild, AppCdsOnJava17StartsWithoutTheArchive) {
  struct Case {
    const char* name;
    bool override_java;
  };
  // The version can come from the recorded spec or from the home of a chosen Java, and both routes
  // have to drop the archive.
  for (const Case& c : {Case{"the instance's Java", false}, Case{"the chosen Java", true}}) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    const fs::path java17 = test::make_java_home(f.data / "runtimes" / "temurin-jdk-17.0.9+9", true, "17.0.9");
    if (c.override_java) {
      f.options.java_path = java17;
    } else {
      f.spec.java = java17;
      f.spec.java_version = "17.0.9";
      f.write_spec();
    }
    f.options.app_cds = true;
    f.script("exit 0\n");
    auto game = build_launch_command(f.data.path(), f.inst, f.options);
    EXPECT_EQ(LaunchFixture::finish(game), 0);
    EXPECT_THAT(f.record()["args"].dump(), Not(HasSubstr("SharedArchive")));
    // Without the switches the archive folder is not created either.
    EXPECT_FALSE(fs::exists(f.inst / ".cache" / "appcds"));
  }
}

// A real Java 17 given the whole argument list: "-version" after the VM
// switches makes it check every one of them and exit without a main class.
TEST(LaunchBuild, AppCdsOnARealJava17Starts) {
  std::optional<fs::path> jdk17;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable /usr/lib/jvm from throwing; the loop just
  // ends and the test is skipped.
  for (fs::directory_iterator it("/usr/lib/jvm", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path java = it->path() / "bin" / "java";
    // Links are passed over, because they usually are aliases of a home that the same folder lists
    // anyway.
    if (it->is_symlink(ec) || !fs::exists(java, ec)) continue;
    try {
      if (version::java_major_version(java::java_install_from_exe(java).version) == 17u) jdk17 = java;
    } catch (const Error&) {
      // not a home with a release file
    }
  }
  if (!jdk17) GTEST_SKIP() << "no Java 17 in /usr/lib/jvm";
  LaunchFixture f;
  f.spec.java = *jdk17;
  f.spec.java_version = java::java_install_from_exe(*jdk17).version;
  f.write_spec();
  f.options.app_cds = true;
  f.options.extra_jvm_args = {"-version"};
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  std::string err;
  char buf[4096];
  // Reads until the stream ends before waiting for the exit. A child that fills the pipe would
  // otherwise block on writing and not finish.
  for (std::size_t n; (n = game.out.read(buf, sizeof buf)) > 0;) err.append(buf, n);
  EXPECT_EQ(LaunchFixture::finish(game), 0) << err;
  EXPECT_THAT(err, HasSubstr("version \"17."));
  EXPECT_THAT(err, Not(HasSubstr("Unrecognized")));
}

TEST(LaunchInstalledFiles, SameSizeAndTimePassesUnread) {
  LaunchFixture f;
  // A hash check would refuse the new bytes; none is made.
  f.spec.index[1].sha1 = sha1_hex("jar-a");
  f.write_spec();
  // Other bytes, but the same five-byte length and the same time as the index entry, which is all
  // that is compared at first.
  test::write_file(f.data / "libraries" / "a.jar", "JAR-A", 1'700'000'000'123);
  const std::string before = test::read_file(f.inst / "instance.json");
  f.script("exit 0\n");
  EXPECT_EQ(build_error(f), "(started)");
  EXPECT_EQ(test::read_file(f.inst / "instance.json"), before);
}

// A changed time alone is no damage: the file is hashed, and if the digest matches, the new time
// is stored so that the next launch can skip the hashing.
TEST(LaunchInstalledFiles, NewTimeWithTheSameHashIsStoredAfterTheWholeIndexPassed) {
  LaunchFixture f;
  f.spec.index[1].sha1 = sha1_hex("jar-a");
  f.spec.index[2].sha1 = sha1_hex("CLIENT");  // upper-case digests compare equal
  for (char& c : *f.spec.index[2].sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.write_spec();
  test::set_mtime(f.data / "libraries" / "a.jar", 1'700'000'555'000);
  test::write_file(f.data / "versions" / "client.jar", "CLIENT", 1'700'000'777'000);
  f.script("exit 0\n");
  EXPECT_EQ(build_error(f), "(started)");
  auto spec = instance::read_instance_spec(f.inst);
  // The entry whose file was not touched keeps its old time; only the two confirmed ones move.
  EXPECT_EQ(spec.index[0].mtime_ms, 1'700'000'000'123u);
  EXPECT_EQ(spec.index[1].mtime_ms, 1'700'000'555'000u);
  EXPECT_EQ(spec.index[2].mtime_ms, 1'700'000'777'000u);
}

// Refreshed times are written only when the whole index has passed. The library would pass with
// its new time, but the client jar has no digest to confirm it, so the launch is refused and
// instance.json stays byte for byte the same.
TEST(LaunchInstalledFiles, AFailingEntryLeavesTheDescriptionUnwritten) {
  LaunchFixture f;
  f.spec.index[1].sha1 = sha1_hex("jar-a");
  f.write_spec();
  test::set_mtime(f.data / "libraries" / "a.jar", 1'700'000'555'000);  // would be refreshed
  test::write_file(f.data / "versions" / "client.jar", "CLIENT", 1'700'000'777'000);  // no sha1
  const std::string before = test::read_file(f.inst / "instance.json");
  EXPECT_EQ(build_error(f), (f.data / "versions/client.jar").string() + " changed since install; run install again");
  EXPECT_EQ(test::read_file(f.inst / "instance.json"), before);
}

TEST(LaunchInstalledFiles, DamageThatAReinstallMends) {
  struct Case {
    const char* name;
    std::function<void(LaunchFixture&)> damage;
    std::function<std::string(LaunchFixture&)> text;
  };
  // The expected text is a function because the paths in it depend on the temporary folder of each
  // case's fixture. In the first case "jar-a!" has six bytes instead of five, so the size alone
  // refuses it although the time matches.
  const std::vector<Case> cases = {
      {"size changed, time kept",
       [](LaunchFixture& f) { test::write_file(f.data / "libraries/a.jar", "jar-a!", 1'700'000'000'123); },
       [](LaunchFixture& f) { return (f.data / "libraries/a.jar").string() + " changed since install; run install again"; }},
      {"new time, other hash",
       [](LaunchFixture& f) {
         f.spec.index[1].sha1 = sha1_hex("jar-a");
         f.write_spec();
         test::write_file(f.data / "libraries/a.jar", "jar-b", 1'700'000'999'000);
       },
       [](LaunchFixture& f) { return (f.data / "libraries/a.jar").string() + " changed since install; run install again"; }},
      {"missing file", [](LaunchFixture& f) { fs::remove(f.data / "libraries/a.jar"); },
       [](LaunchFixture& f) {
         return "missing " + (f.data / "libraries/a.jar").string() + "; run install again: No such file or directory";
       }},
      {"incomplete Java home", [](LaunchFixture& f) { fs::remove(f.java.parent_path().parent_path() / "lib/modules"); },
       [](LaunchFixture& f) { return "Java in " + f.java.string() + " is missing files; run install again"; }},
  };
  for (const auto& c : cases) {
    LaunchFixture f;
    c.damage(f);
    // Preset to a different kind, so an error that does not carry install_changed cannot pass by
    // accident.
    ErrorKind kind = ErrorKind::other;
    EXPECT_EQ(build_error(f, &kind), c.text(f)) << c.name;
    // The launch repairs on this kind alone, never on the words.
    EXPECT_EQ(kind, ErrorKind::install_changed) << c.name;
  }
}

TEST(LaunchBuild, RefusalsBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::function<void(LaunchFixture&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"separator in a class path entry",
       [](LaunchFixture& f) { f.spec.classpath.push_back("/x/odd:name.jar"); },
       "a classpath entry contains the path separator"},
      {"no asset index", [](LaunchFixture& f) { f.spec.asset_index = "18"; }, "asset index not in file index"},
      {"empty index", [](LaunchFixture& f) { f.spec.index.clear(); }, "asset index not in file index"},
      {"no grandparent",
       [](LaunchFixture& f) {
         f.spec.index.clear();
         // The bare name "17.json" has no folder two levels up, which is what this case needs. The
         // working folder moves so that the relative path leads to a real file.
         fs::current_path(f.data.path());
         test::write_file(f.data / "17.json", "{}");
         f.spec.index.push_back(instance::indexed_file("17.json", std::nullopt));
       },
       "bad asset index path"},
  };
  const auto cwd = fs::current_path();
  for (const auto& c : cases) {
    // The changes only edit the spec in memory, so write_spec has to come after them and before
    // the build.
    LaunchFixture f;
    c.change(f);
    f.write_spec();
    ErrorKind kind = ErrorKind::other;
    EXPECT_EQ(build_error(f, &kind), c.text) << c.name;
    EXPECT_NE(kind, ErrorKind::install_changed) << c.name;
    // Goes back before the fixture removes the folder that one of the cases made current, and so
    // that later cases and tests start from the usual place.
    fs::current_path(cwd);
    // The fake Java leaves this record when it runs, so its absence shows that nothing was
    // started.
    EXPECT_FALSE(fs::exists(f.data / "record.json")) << c.name;
  }
}

// The check for a complete Java home, which asks for a reinstall, does not apply to this path. The
// failure therefore comes from starting the process and carries the system's own error text.
TEST(LaunchBuild, JavaOutsideTheRuntimesIsNotCheckedButMustStart) {
  LaunchFixture f;
  f.spec.java = f.data / "nowhere" / "bin" / "java";
  f.write_spec();
  ErrorKind kind = ErrorKind::other;
  EXPECT_EQ(build_error(f, &kind), "start " + f.spec.java.string() + ": No such file or directory");
  EXPECT_NE(kind, ErrorKind::install_changed);  // a reinstall would not bring it back
  EXPECT_FALSE(fs::exists(f.data / "record.json"));
}

}  // namespace
}  // namespace tw::launch
