// Games on a Java that cannot read argument files (Java 8): they start
// through the launcher's own launch class, which takes the program arguments
// from the owner-only file, so the token never reaches the command line.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "http/online.hpp"
#include "java/discovery.hpp"
#include "launch/command.hpp"
#include "launch/launch_class.hpp"
#include "support/launch_fixture.hpp"
#include "version/rules.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;
using test::LaunchFixture;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kJava8 = "1.8.0_392";

// The Java options the fixture's instance gets on Java 8: no archive, G1.
std::vector<std::string> java8_options(const LaunchFixture& f, const std::string& cp) {
  return {"-Xmx4096M", "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
          "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M",
          "-Dfabric.gameJarPath=" + (f.data / "versions/client.jar").string(), "-Dtarnwick.launcher=1.0.5",
          "-Dtarnwick.online=" + http::online_base_url(), "-Dtarnwick.bench.out=" + f.options.bench_out.string(),
          "-Djava.library.path=" + (f.inst / "natives").string(), "-cp", cp};
}

std::vector<std::string> fixture_program_args(const LaunchFixture& f) {
  return {"--username", "Steve", "--accessToken", "SECRET-TOKEN-123", "--assetsDir", (f.data / "assets").string(),
          "--version", "1.21.4"};
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

int file_mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The fake Java in a home whose release file names Java 8: the launcher
// must take the launch-class path, never "@file".
TEST(LaunchJava8, AStandInJava8GetsTheLaunchClassAndTheArgumentsInThePrivateFile) {
  struct Case {
    const char* name;
    bool override_java;
  };
  for (const Case& c : {Case{"the instance's Java", false}, Case{"the chosen Java", true}}) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    const fs::path java8 = test::make_java_home(f.data / "runtimes" / "temurin-jre-8u392", true, kJava8);
    if (c.override_java) {
      f.options.java_path = java8;
    } else {
      f.spec.java = java8;
      f.spec.java_version = kJava8;
      f.write_spec();
    }
    f.options.app_cds = true;  // Java 8 knows no archive switch
    // A class file left from another build is replaced.
    const fs::path class_folder = files::cache_dir(f.data.path()) / "launch-class";
    const fs::path class_file = class_folder / "tarnwick/launch/ArgFileMain.class";
    test::write_file(class_file, "an older class");
    f.script("exit 0\n");

    auto game = build_launch_command(f.data.path(), f.inst, f.options);
    ASSERT_EQ(LaunchFixture::finish(game), 0);
    const auto r = f.record();
    const std::string cp = (f.data / "libraries/a.jar").string() + ":" + (f.data / "versions/client.jar").string();
    std::vector<std::string> argv = {java8.string()};
    for (auto& a : java8_options(f, cp)) argv.push_back(a);
    for (std::string a : {"-Xbootclasspath/a:" + class_folder.string(), std::string(kLaunchClassName),
                          f.spec.main_class, game.arg_file->path().string()})
      argv.push_back(a);
    EXPECT_EQ(r["argv"], nlohmann::json(argv));
    EXPECT_THAT(r["argv"].dump(), Not(HasSubstr("SECRET-TOKEN-123")));
    EXPECT_THAT(r["argv"].dump(), Not(HasSubstr("@")));

    // The file holds the program arguments alone, for the user alone.
    EXPECT_EQ(file_mode(game.arg_file->path()), 0600);
    EXPECT_EQ(test::read_file(game.arg_file->path()), arg_file_text(fixture_program_args(f)));
    EXPECT_EQ(test::read_file(class_file), launch_class_bytes());
    game.arg_file->remove();
  }
}

TEST(LaunchJava8, AnUnknownJavaVersionAlsoStartsThroughTheLaunchClass) {
  LaunchFixture f;
  f.options.java_path = test::make_java_home(f.data / "elsewhere", false);  // no release file
  f.script("exit 0\n");
  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_EQ(LaunchFixture::finish(game), 0);
  const auto argv = f.record()["argv"];
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[argv.size() - 3], kLaunchClassName);
  EXPECT_EQ(argv.back(), game.arg_file->path().string());
}

// Only program arguments can go through the class: an option that would
// carry the token is refused before anything starts.
TEST(LaunchJava8, AJavaOptionHoldingTheTokenIsRefused) {
  LaunchFixture f;
  f.spec.java = test::make_java_home(f.data / "runtimes" / "temurin-jre-8u392", true, kJava8);
  f.spec.java_version = kJava8;
  f.spec.jvm_args.push_back("-Dsession=${auth_access_token}");
  f.write_spec();
  f.script("exit 0\n");
  try {
    auto game = build_launch_command(f.data.path(), f.inst, f.options);
    game.child->kill();
    ADD_FAILURE() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "the game's Java options hold the access token, which must not reach the command line");
  }
  EXPECT_FALSE(fs::exists(f.data / "record.json"));
  EXPECT_EQ(fs::directory_iterator(f.inst / ".cache"), fs::directory_iterator());
}

// A real Java, in a home whose release file names Java 8 (its program a
// link to the real one), so the launcher takes the launch-class path; the
// class, compiled for Java 8, runs there as it does on Java 8.
std::optional<fs::path> real_java() {
  std::error_code ec;
  for (fs::directory_iterator it("/usr/lib/jvm", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path java = it->path() / "bin" / "java";
    if (it->is_symlink(ec) || !fs::exists(java, ec)) continue;
    try {
      if (version::java_major_version(java::java_install_from_exe(java).version).value_or(0) >= 8) return java;
    } catch (const Error&) {
      // not a home with a release file
    }
  }
  return std::nullopt;
}

struct RealJava8 {
  LaunchFixture f;
  fs::path java;

  explicit RealJava8(const fs::path& real) {
    const fs::path home = f.data / "elsewhere" / "jdk8u392";
    fs::create_directories(home / "bin");
    fs::create_symlink(real, home / "bin" / "java");
    test::write_file(home / "release", std::string("JAVA_VERSION=\"") + kJava8 + "\"\n");
    java = home / "bin" / "java";
    f.options.java_path = java;
    f.spec.main_class = "StandInMain";
    // First, so the stand-in is found before the fixture's placeholder jars.
    f.spec.classpath.insert(f.spec.classpath.begin(), fs::path(TW_STAND_IN_MAIN_DIR));
    f.write_spec();
    f.options.env.clear();
  }
};

// Reads the game's output up to the stand-in's "ready" (or its end).
std::vector<std::string> read_lines_until_ready(SpawnedGame& game) {
  std::vector<std::string> lines;
  std::string pending;
  char buf[4096];
  for (std::size_t n; (n = game.out.read(buf, sizeof buf)) > 0;) {
    pending.append(buf, n);
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
      lines.push_back(pending.substr(0, lf));
      pending.erase(0, lf + 1);
      if (lines.back() == "ready") return lines;
    }
  }
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

std::string read_rest(SpawnedGame& game) {
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = game.out.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST(LaunchJava8, ARealJavaRunsTheGameMainClassWithTheTokenFromTheRemovedFile) {
  const auto real = real_java();
  if (!real) GTEST_SKIP() << "no Java in /usr/lib/jvm";
  RealJava8 rig(*real);
  LaunchFixture& f = rig.f;
  f.options.extra_game_args = {"two words", "quote\"d", "back\\slash", "line\nbreak", "tab\there", "@at", "\xc3\xa9"};

  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  const auto lines = read_lines_until_ready(game);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "ready") << ::testing::PrintToString(lines);

  // While the game runs: its file is gone, and its command line, which every
  // local user can read, holds no token.
  EXPECT_FALSE(fs::exists(game.arg_file->path()));
  const std::string cmdline = test::read_file("/proc/" + std::to_string(game.child->pid()) + "/cmdline");
  EXPECT_THAT(cmdline, HasSubstr(std::string(kLaunchClassName)));
  EXPECT_THAT(cmdline, Not(HasSubstr("SECRET-TOKEN-123")));
  EXPECT_THAT(cmdline, Not(HasSubstr("--username")));

  test::write_file(f.inst / "go", "");
  EXPECT_EQ(LaunchFixture::finish(game), 0) << read_rest(game);

  // Other lines are Java's own warnings.
  std::vector<std::string> got;
  for (const auto& line : lines)
    if (line.starts_with("arg ")) got.push_back(unhex(std::string_view(line).substr(4)));
  std::vector<std::string> expected = fixture_program_args(f);
  expected.insert(expected.end(), f.options.extra_game_args.begin(), f.options.extra_game_args.end());
  EXPECT_EQ(got, expected);
}

// What the game's main class throws reads in its output as it would with
// no class between, and ends Java with code 1; the file goes all the same.
TEST(LaunchJava8, ARealJavaShowsWhatTheGameThrew) {
  const auto real = real_java();
  if (!real) GTEST_SKIP() << "no Java in /usr/lib/jvm";
  RealJava8 rig(*real);
  LaunchFixture& f = rig.f;
  f.options.extra_game_args = {"--exit", "99"};
  test::write_file(f.inst / "go", "");

  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  const std::string out = read_rest(game);
  EXPECT_EQ(LaunchFixture::finish(game), 1) << out;
  EXPECT_THAT(out, HasSubstr("Exception in thread \"main\" java.lang.IllegalStateException: stand-in failure"));
  EXPECT_THAT(out, HasSubstr("at StandInMain.main"));
  EXPECT_THAT(out, Not(HasSubstr("InvocationTargetException")));
  EXPECT_FALSE(fs::exists(game.arg_file->path()));
}

}  // namespace
}  // namespace tw::launch
