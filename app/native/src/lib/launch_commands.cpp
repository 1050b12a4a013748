#include "lib/launch_commands.hpp"

#include <memory>
#include <utility>

#include "base/error.hpp"
#include "launch/running_game.hpp"

namespace tw::lib {
namespace {

constexpr const char* kAlreadyRunning = "This instance is already starting or running.";

// Takes the id out of `launching_ids` on every way out of the launch body.
class LaunchingEntry {
 public:
  LaunchingEntry(App& state, std::string id) : state_(state), id_(std::move(id)) {}
  LaunchingEntry(const LaunchingEntry&) = delete;
  LaunchingEntry& operator=(const LaunchingEntry&) = delete;
  ~LaunchingEntry() {
    state_.launching_ids.with([&](auto& ids) { ids.erase(id_); });
  }

 private:
  App& state_;
  std::string id_;
};

}  // namespace

asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body) {
  {
    auto permit = co_await state.launch_gate.acquire();
    // A warm game is never used for the FPS test or to join a server or
    // world. Handing one over to a plain play comes with the warm game
    // itself; until then a plain play ends it too, so none is left behind.
    state.hooks->stop_instant_game(state);
  }

  bool running = state.running_games.with([&](auto& games) { return games.count(id) > 0; });
  if (running) throw Error(kAlreadyRunning);
  // Tested and inserted under one lock: of two starts that both passed the
  // look-up above only one gets in.
  bool inserted = state.launching_ids.with([&](auto& ids) { return ids.insert(id).second; });
  if (!inserted) throw Error(kAlreadyRunning);
  LaunchingEntry entry(state, id);

  auto launch = body(app, state, id, std::move(extra_args), bench, false);
  co_await std::move(launch);
}

asio::awaitable<void> stop_instance(App& state, std::string id) {
  auto child = state.running_games.with([&](auto& games) -> std::shared_ptr<launch::RunningGame> {
    auto it = games.find(id);
    return it == games.end() ? nullptr : it->second;
  });
  if (!child) co_return;
  state.stop_requests.with([&](auto& ids) { ids.insert(id); });
  if (!child->kill()) {
    // A game that has just ended by itself is no failure; one that still
    // runs and could not be signalled is. poll throws when it cannot tell.
    if (!child->poll()) throw Error("the game process could not be ended");
  }
}

void register_launch_commands(CommandTable& table) {
  table.add({
      async_command<&stop_instance>("stop_instance", {"state", "id"}),
  });
}

}  // namespace tw::lib
