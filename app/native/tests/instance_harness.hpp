#pragma once
// A launcher state in a temporary data directory with a real HTTP client,
// the game manifest and Fabric meta at a local fake, and the instance
// commands registered.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "http/client.hpp"
#include "instances/commands.hpp"
#include "record/record.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::test {

struct InstanceHarness : ::testing::Test {
  TempDir dir;
  FakeHttpServer server;
  async::Runtime runtime{2, 1};
  RecordingSink sink;
  app::AppHandle handle{&sink, &runtime, {}};
  std::shared_ptr<StopCountingHooks> hooks = std::make_shared<StopCountingHooks>();
  std::unique_ptr<app::App> app;
  app::CommandTable table;

  explicit InstanceHarness(files::Settings settings = {}, std::vector<client::ClientJar> jars = {},
                           http::ClientOptions client_options = {}, app::Services services = {}) {
    app = std::make_unique<app::App>(dir.path(), std::move(settings), std::move(jars),
                                     std::make_shared<http::HttpClient>(http::http_client(std::move(client_options))),
                                     services_of(hooks, std::move(services)));
    app->endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
    app->endpoints.fabric_meta = server.url("/v2");
    app::register_instance_commands(table);
  }

  // Calls a command and waits (bounded) for its one reply.
  CommandAnswer call(std::string name, std::string args = "{}") {
    return call_command(table, *app, handle, std::move(name), std::move(args));
  }

  // The "task-done" payload of the job whose id a reply carries.
  nlohmann::json done_of(const CommandAnswer& reply) {
    EXPECT_TRUE(reply.ok) << reply.json;
    return task_done_of(sink, reply.json);
  }

  // The error text of a failed reply.
  static std::string error_of(const CommandAnswer& a) {
    EXPECT_FALSE(a.ok) << a.json;
    return record::parse_json(a.json).get<std::string>();
  }
};

}  // namespace tw::test
