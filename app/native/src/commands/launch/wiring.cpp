#include "commands/launch/wiring.hpp"

#include <memory>
#include <utility>

#include "app/events.hpp"
#include "app/services.hpp"
#include "base/error.hpp"
#include "files/settings.hpp"
#include "launch/report.hpp"
#include "launch/step_warm.hpp"

namespace tw::app {
namespace {

// The report of a run: the page through the handle, the presence and the
// window of the application.
class AppLaunchReport final : public launch::LaunchReport {
 public:
  AppLaunchReport(App& state, std::shared_ptr<const AppHandle> handle)
      : handle_(std::move(handle)), ctx_{state, *handle_} {}

  void emit(launch::GameEvent event) override { emit_game_event(ctx_.app, event); }
  void set_presence_starting(const std::string& name, const std::string& minecraft, std::uint64_t start_ms) override {
    ctx_.state.services.presence->set_presence_starting(name, minecraft, start_ms);
  }
  void clear_presence_details() override { ctx_.state.services.presence->clear_presence_details(); }
  void minimize_for_launch() override { app::minimize_for_launch(ctx_); }
  void restore_window() override {
    if (!ctx_.state.minimized_by_launch.exchange(false) || !ctx_.app.window) return;
    ctx_.app.window->set_webview_low_memory(false);
    ctx_.app.window->restore();
  }

 private:
  std::shared_ptr<const AppHandle> handle_;
  CommandContext ctx_;
};

}  // namespace

void minimize_for_launch(CommandContext ctx) {
  const bool wanted = ctx.state.launcher_settings.with([](const files::Settings& s) { return s.minimize_on_play; });
  if (!wanted || !ctx.app.window) return;
  try {
    if (ctx.app.window->is_minimized()) return;
  } catch (...) {
    // Unanswered counts as not minimised.
  }
  try {
    if (!ctx.app.window->minimize()) return;
    ctx.state.minimized_by_launch = true;
    ctx.app.window->set_webview_low_memory(true);
  } catch (...) {
    // A window that cannot be minimised leaves the flag as it was.
  }
}

void wire_launcher(App& state, const AppHandle& handle, std::shared_ptr<const launch::LaunchSteps> steps) {
  // The report outlives any one command: it holds its own copy of the
  // handle, and the App, which outlives every game it starts.
  auto kept = std::make_shared<const AppHandle>(handle);

  auto l = std::make_shared<launch::Launcher>();
  l->data_root = state.data_root;
  l->games = &state.games;
  l->record_locks = &state.record_locks;
  l->options_locks = &state.options_locks;
  l->settings = &state.launcher_settings;
  l->client_jars = &state.client_jars;
  l->launch_gate = &state.launch_gate;
  l->runtime = handle.runtime;
  l->readings = state.services.readings;
  l->watchers = &state.game_watchers;
  l->report = std::make_shared<AppLaunchReport>(state, kept);
  l->steps = std::move(steps);
  state.launcher = std::move(l);
}

const launch::Launcher& launcher_of(const App& state) {
  if (!state.launcher) throw Error("the launcher is not wired to this state");
  return *state.launcher;
}

bool WarmGameHooks::stop_instant_game(App& app) { return launch::stop_warm_game(launcher_of(app)); }

void WarmGameHooks::schedule_instant_warm(CommandContext ctx, std::uint64_t delay_ms) {
  launch::schedule_warm_up(launcher_of(ctx.state), delay_ms);
}

}  // namespace tw::app
