#pragma once
// Calling a command the way the page does, and finding the end of a job,
// for tests that build their own launcher state.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "record/record.hpp"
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
};

// Dispatches `name` with `args` and waits (bounded) for its one reply.
inline CommandAnswer call_command(const app::CommandTable& table, app::App& app, const app::AppHandle& handle,
                                  std::string name, std::string args,
                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto replied = std::make_shared<std::promise<CommandAnswer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  bool found = app::dispatch_command(table, app, handle,
                                     {std::move(name), std::move(args), [replied, count](bool ok, std::string json) {
                                        if (count->fetch_add(1) == 0) replied->set_value({ok, std::move(json)});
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

}  // namespace tw::test
