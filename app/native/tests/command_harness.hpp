/*
 * Builds an App on fresh temporary directories and lets a test call commands by name with JSON
 * text, getting back the reply's ok flag and its JSON. One hooks object is shared between the
 * App's services and the harness, so after a call the test can read what the command asked for.
 * Only the settings commands are on the table.
 */
#pragma once
// A launcher state in a temporary data directory with the shell's commands
// registered and hooks that record what the commands asked of them.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "command_calls.hpp"
#include "commands/settings/commands.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "test_services.hpp"

namespace tw::test {

class RecordingHooks : public app::WarmGameControl, public app::Presence {
 public:
  bool stop_instant_game(app::App&) override {
    std::lock_guard lock(mu);
    ++stops;
    return false;
  }
  void schedule_instant_warm(app::CommandContext, std::uint64_t delay_ms) override {
    std::lock_guard lock(mu);
    warm_delays.push_back(delay_ms);
  }
  void set_presence_switches(bool status, bool show_server) override {
    std::lock_guard lock(mu);
    switches.emplace_back(status, show_server);
  }
  void push_discord_activity() override {
    std::lock_guard lock(mu);
    ++pushes;
  }

  // Guards the counters and lists below; hold it when reading them while a command may still be
  // running.
  std::mutex mu;
  int stops = 0;
  int pushes = 0;
  std::vector<std::uint64_t> warm_delays;
  std::vector<std::pair<bool, bool>> switches;
};

struct Reply {
  bool ok = false;
  std::string json;
};

struct CommandHarness {
  TempDir dir;
  TempDir resources;
  async::Runtime runtime{2, 1};
  RecordingSink sink;
  // Holds pointers to the sink and the runtime and a lambda that captures this, so both are
  // declared before it and the harness has to stay at one address.
  app::AppHandle handle{&sink, &runtime, [this] { return resources.path(); }};
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::unique_ptr<app::App> app;
  app::CommandTable table;

  explicit CommandHarness(files::Settings settings = {}, std::vector<client::ClientJar> jars = {}) {
    app = std::make_unique<app::App>(dir.path(), std::move(settings), std::move(jars), nullptr, services_of(hooks));
    app::register_settings_commands(table);
  }

  // Calls a command and waits (bounded) for its one reply.
  Reply call(std::string name, std::string args = "{}") {
    auto answer = call_command(table, *app, handle, std::move(name), std::move(args), std::chrono::seconds(10));
    return {answer.ok, std::move(answer.json)};
  }
};

}  // namespace tw::test
