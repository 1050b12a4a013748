#pragma once
// The game lifecycle of core wired to the application: the `Launcher` of a
// command over `App` and its handle, with the report that reaches the page,
// the presence and the window, the launch's built-in steps where the
// services leave one unset, and the warm game as the shell plugs it into
// `Services::warm`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/services.hpp"
#include "base/clock.hpp"
#include "instance/meta.hpp"
#include "launch/launcher.hpp"
#include "launch/play.hpp"

namespace tw::app {

// The launcher of one command: App's tables, records and settings, the
// plugged-in services (each unset launch step replaced by the built-in way)
// and a report over the handle.
launch::Launcher launcher_of(App& state, const AppHandle& app);

// The launch's own preparation of `mods` for the in-game client, through the
// catalogue; true when the record changed.
asio::awaitable<bool> sync_instance_mods(App& state, AppHandle app, std::filesystem::path dir,
                                         instance::InstanceMeta& meta, std::optional<std::filesystem::path> jar);

// Minimises the main window for a game that starts, when the player wants
// that and the window is not minimised already; a success is remembered in
// `minimized_by_launch` and lowers the web view's memory. Never fails.
void minimize_for_launch(const AppHandle& app, App& state);

// The warm game's services for the rest of the launcher, as the shell
// plugs them into `Services::warm`.
class WarmGameHooks : public WarmGameControl {
 public:
  explicit WarmGameHooks(launch::LaunchBody body, const Clock& clock = system_clock())
      : body_(std::move(body)), clock_(clock) {}
  bool stop_instant_game(App& app) override;
  bool show_instant_game(const AppHandle& handle, App& app, std::string_view id) override;
  void schedule_instant_warm(const AppHandle& handle, App& app, std::uint64_t delay_ms) override;

 private:
  launch::LaunchBody body_;
  const Clock& clock_;
};

}  // namespace tw::app
