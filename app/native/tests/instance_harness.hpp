#pragma once
// A launcher state in a temporary data directory with a real HTTP client,
// the game manifest and Fabric meta at a local fake, and the instance
// commands registered.

#include <utility>
#include <vector>

#include "app/services.hpp"
#include "command_calls.hpp"
#include "http/client.hpp"
#include "commands/instances/commands.hpp"
#include "support/fake_http.hpp"

namespace tw::test {

struct InstanceHarness : CommandState {
  FakeHttpServer server;

  explicit InstanceHarness(files::Settings settings = {}, std::vector<client::ClientJar> jars = {},
                           http::ClientOptions client_options = {}, app::Services services = {}) {
    start({.settings = std::move(settings),
           .jars = std::move(jars),
           .web = web_client(std::move(client_options)),
           .services = std::move(services)});
    app->endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
    app->endpoints.fabric_meta = server.url("/v2");
    app::register_instance_commands(table);
  }
};

}  // namespace tw::test
