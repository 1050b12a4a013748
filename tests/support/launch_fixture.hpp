#pragma once
// A data directory with a fake Java runtime and one installed instance whose
// launch description points at it, for tests that start a "game".

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fake_java/path.hpp"
#include "instance/launch_description.hpp"
#include "launch/command.hpp"
#include "launch/running_game.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/hex.hpp"

namespace tw::test {

// A game the tests can hold: the fake Java running `script`, written into
// `dir`.
inline std::shared_ptr<launch::RunningGame> spawn_game(const TempDir& dir, const std::string& script) {
  write_file(dir / "script", script);
  platform::SpawnOptions opts;
  opts.program = TW_FAKE_JAVA;
  opts.env = {{"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
  auto spawned = platform::spawn_process(opts);
  return std::make_shared<launch::RunningGame>(spawned.process);
}

// `home`/bin/java as a copy of the fake Java; with `complete` the home also
// has lib/jvm.cfg, lib/modules and a release file naming `version`.
inline std::filesystem::path make_java_home(const std::filesystem::path& home, bool complete,
                                            std::string_view version = "21.0.5") {
  namespace fs = std::filesystem;
  fs::create_directories(home / "bin");
  fs::copy_file(TW_FAKE_JAVA, home / "bin" / "java", fs::copy_options::overwrite_existing);
  if (complete) {
    write_file(home / "lib" / "jvm.cfg", "-server KNOWN\n");
    write_file(home / "lib" / "modules", "x");
    write_file(home / "release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"" + std::string(version) + "\"\n");
  }
  return home / "bin" / "java";
}

struct LaunchFixture {
  TempDir data{"tw-launch"};
  std::filesystem::path inst = data / "instances" / "inst";
  std::filesystem::path java = make_java_home(data / "runtimes" / "temurin-jdk-21.0.5+11", true);
  instance::InstanceSpec spec;
  launch::LaunchOptions options;

  LaunchFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(inst / "logs");
    const std::int64_t t = 1'700'000'000'123;
    write_file(data / "assets" / "indexes" / "17.json", "{}", t);
    write_file(data / "libraries" / "a.jar", "jar-a", t);
    write_file(data / "versions" / "client.jar", "client", t);
    spec.name = "inst";
    spec.minecraft = "1.21.4";
    spec.version_type = "release";
    spec.fabric_loader = "0.16.9";
    spec.java = java;
    spec.java_version = "21.0.5";
    spec.main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
    spec.classpath = {data / "libraries" / "a.jar", data / "versions" / "client.jar"};
    spec.game_jar = data / "versions" / "client.jar";
    spec.jvm_args = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"};
    spec.game_args = {"--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
                      "--assetsDir", "${assets_root}", "--version", "${version_name}"};
    spec.asset_index = "17";
    for (const char* rel : {"assets/indexes/17.json", "libraries/a.jar", "versions/client.jar"})
      spec.index.push_back(instance::indexed_file(data / rel, std::nullopt));
    write_spec();
    options.account = {"Steve", "0123456789abcdef0123456789abcdef", "SECRET-TOKEN-123"};
    options.memory_mb = 4096;
    options.gc = "auto";
    options.bench_out = inst / "logs" / "bench.jsonl";
    options.env = {{"FAKE_JAVA_RECORD", (data / "record.json").string()}};
  }

  void write_spec() { instance::write_instance_spec(inst, spec); }
  void script(const std::string& text) {
    write_file(data / "script", text);
    options.env.emplace_back("FAKE_JAVA_SCRIPT", (data / "script").string());
  }
  // Waits (at most 10 s) for the game to end; its exit code, -1 on time-out.
  static int finish(launch::SpawnedGame& game) {
    for (int i = 0; i < 1000; ++i) {
      if (auto code = game.child->poll()) return *code;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  nlohmann::json record() const { return nlohmann::json::parse(read_file(data / "record.json")); }
};

}  // namespace tw::test
