#pragma once
// Calling a command the way the page does, finding the end of a job, and
// the launcher state a command test builds on a temporary data directory.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "http/client.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "test_services.hpp"

namespace tw::test {

// Counts the warm-game stops the instance guard asks for.
class StopCountingHooks : public app::WarmGameControl {
 public:
  bool stop_instant_game(app::App&) override {
    ++stops;
    return false;
  }
  std::atomic<int> stops{0};
};

struct CommandAnswer {
  bool ok = false;
  std::string json;
  std::string failure;  // the failure's kind as the transport sends it beside a refusal
};

// Dispatches `name` with `args` and waits (bounded) for its one reply.
inline CommandAnswer call_command(const app::CommandTable& table, app::App& app, const app::AppHandle& handle,
                                  std::string name, std::string args,
                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto replied = std::make_shared<std::promise<CommandAnswer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  bool found = app::dispatch_command(table, app, handle,
                                     {std::move(name), std::move(args),
                                      [replied, count](bool ok, std::string json, std::string failure) {
                                        if (count->fetch_add(1) == 0)
                                          replied->set_value({ok, std::move(json), std::move(failure)});
                                      }});
  if (!found) return {false, "not found"};
  auto fut = replied->get_future();
  if (fut.wait_for(limit) != std::future_status::ready) return {false, "no reply"};
  return fut.get();
}

// The "task-done" payload of the job whose id (a JSON string) a command replied.
inline nlohmann::json task_done_of(const RecordingSink& sink, const std::string& id_json) {
  const std::string id = record::parse_json(id_json).get<std::string>();
  for (int i = 0; i < 300; ++i) {
    for (const auto& e : sink.named("task-done")) {
      auto payload = record::parse_json(e.payload);
      if (payload["id"] == id) return payload;
    }
    sink.wait_for("task-done", sink.named("task-done").size() + 1, std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no task-done for " << id;
  return {};
}

// A real HTTP client, for states whose commands reach local fakes.
inline std::shared_ptr<http::HttpClient> web_client(http::ClientOptions options = {}) {
  return std::make_shared<http::HttpClient>(http::http_client(std::move(options)));
}

// What a command test's launcher state starts from; `data` empty is the
// temporary directory itself.
struct StateOptions {
  std::filesystem::path data;
  files::Settings settings;
  std::vector<client::ClientJar> jars;
  std::shared_ptr<http::HttpClient> web;
  app::Services services;
};

// The page's side of a launcher state: the runtime, the recorded events and
// the command table the test fills with the areas it calls. The test builds
// the state itself with `start`, once its fakes are up.
struct CommandState : ::testing::Test {
  TempDir dir;
  async::Runtime runtime;
  RecordingSink sink;
  app::AppHandle handle{&sink, &runtime, {}};
  std::shared_ptr<StopCountingHooks> hooks = std::make_shared<StopCountingHooks>();
  std::unique_ptr<app::App> app;
  app::CommandTable table;

  explicit CommandState(unsigned blocking_threads = 1) : runtime(2, blocking_threads) {}

  // The state, with the hooks above standing for the warm game.
  void start(StateOptions o = {}) {
    app = std::make_unique<app::App>(o.data.empty() ? dir.path() : o.data, std::move(o.settings), std::move(o.jars),
                                     std::move(o.web), services_of(hooks, std::move(o.services)));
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

  // Alex signed in, with a Minecraft token good for a day.
  void sign_in() {
    auto s = std::make_shared<auth::Store>();
    const auto far = static_cast<std::uint64_t>(system_clock().unix_ms()) + 86'400'000;
    s->accounts.push_back({"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5", "Alex", std::nullopt, "refresh", "mc-token", far});
    s->active = "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5";
    app->account_store.set(s);
  }
  // Alex signed in, and the online token the in-game client left for them in
  // instance "a".
  void sign_in_with_token() {
    sign_in();
    const auto far = system_clock().unix_ms() + 86'400'000;
    nlohmann::json doc = {{"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5", {{"token", "online-token"}, {"expires", far}}}};
    write_file(dir / "instances" / "a" / "config" / "tarnwick" / "online.json", doc.dump());
  }
};

}  // namespace tw::test
