#pragma once
// A launcher state whose data directory installs for real against local
// fakes: the game manifest, Fabric meta, Java and the catalogue, the pack
// format's download hosts over TLS, and the launcher's client jar for 1.21.1.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/settings.hpp"
#include "http/client.hpp"
#include "instance_harness.hpp"
#include "commands/instances/commands.hpp"
#include "support/creation_fakes.hpp"
#include "support/digest.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"

namespace tw::app {

namespace fs = std::filesystem;
using Answer = test::CommandAnswer;

// The fakes beside the harness's: built before the launcher state and gone
// after it, with the client jar in place before the state lists it.
struct LifecycleFakes : test::PackHosts {
  test::TempDir scratch;
  test::TempDir home;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  test::FakeModrinth catalogue;
  fs::path client_jar = scratch / "tarnwick-client-1.21.1.jar";

  LifecycleFakes() { test::JarBuilder("tarnwick", "1.0").write(client_jar); }
};

inline files::Settings lifecycle_settings() {
  files::Settings settings;
  settings.default_memory_mb = 3072;
  return settings;
}

struct InstanceLifecycle : LifecycleFakes, test::InstanceHarness {
  InstanceLifecycle()
      : test::InstanceHarness(lifecycle_settings(), {{"1.21.1", client_jar}}, client_options()) {
    app->endpoints.adoptium = server.base_url();
    app->endpoints.modrinth = catalogue.api();
    serve_game();
    serve_java();
    add_mod("P7dR8mSH", "fabric-api");
  }

  void serve_game() { test::serve_minecraft_1_21_1(server); }
  void serve_java() { test::serve_java_21(server, scratch.path()); }
  void add_mod(const std::string& id, const std::string& slug) { test::add_fabric_mod(catalogue, id, slug); }

  std::set<std::string> instance_folders() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "instances", ec)) out.insert(e.path().filename().string());
    return out;
  }

  // A pack file in `scratch` with this index and these archive entries.
  fs::path write_pack(const nlohmann::json& index, std::vector<std::pair<std::string, std::string>> entries = {}) {
    const fs::path file = scratch / ("pack-" + std::to_string(packs_written++) + ".mrpack");
    test::write_pack_file(file, index, entries);
    return file;
  }
  int packs_written = 0;

  static nlohmann::json pack_index(nlohmann::json files,
                                   nlohmann::json deps = {{"minecraft", "1.21.1"}, {"fabric-loader", "0.15.0"}}) {
    return test::pack_index(std::move(files), std::move(deps));
  }

  nlohmann::json create_from(const std::string& name, const std::string& preset, const fs::path& path) {
    return done_of(call("create_instance",
                        nlohmann::json{{"req", {{"name", name}, {"minecraft", "1.21.1"}, {"preset", preset},
                                                {"path", path.string()}}}}.dump()));
  }

  std::string create(const std::string& name, const std::string& minecraft, const std::string& preset) {
    const Answer r = call("create_instance", nlohmann::json{{"req", {{"name", name}, {"minecraft", minecraft},
                                                                     {"preset", preset}}}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
};

}  // namespace tw::app
