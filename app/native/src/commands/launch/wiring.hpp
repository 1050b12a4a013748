#pragma once
// The game lifecycle of core wired to the application: the App's one
// `Launcher` over its state, the launch's steps and the handle, with the
// report that reaches the page, the presence and the window; and the warm
// game as the rest of the launcher asks it through `Services::warm`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/services.hpp"
#include "launch/launcher.hpp"
#include "launch/steps.hpp"

namespace tw::app {

// Builds the App's one launcher over its tables, records and settings,
// `steps` and a copy of `handle`, and keeps it in
// `state.launcher`. setup_app calls it once with the launcher's own steps;
// so does a test that builds its App itself, with those or its fakes. A
// launcher wired without steps serves the tables and the report, and
// neither plays nor warms a game.
void wire_launcher(App& state, const AppHandle& handle, std::shared_ptr<const launch::LaunchSteps> steps = nullptr);

// The App's one launcher; throws when nothing wired it.
const launch::Launcher& launcher_of(const App& state);

// Minimises the main window for a game that starts, when the player wants
// that and the window is not minimised already; a success is remembered in
// `minimized_by_launch` and lowers the web view's memory. Never fails.
void minimize_for_launch(CommandContext ctx);

// The warm game for the rest of the launcher, as the shell plugs it into
// `Services::warm`: the launcher's own warm step (its launch body and clock
// are the step's), reached from commands outside a launch through the
// launcher's steps like every other use of it.
class WarmGameHooks : public WarmGameControl {
 public:
  bool stop_instant_game(App& app) override;
  void schedule_instant_warm(CommandContext ctx, std::uint64_t delay_ms) override;
};

}  // namespace tw::app
