#pragma once
// The game lifecycle of core wired to the application: the App's one
// `Launcher` over its state, its launch parts and the handle, with the
// report that reaches the page, the presence and the window; the launch's
// own parts, which setup_app plugs in; and the warm game as the shell plugs
// it into `Services::warm`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/services.hpp"
#include "base/clock.hpp"
#include "instance/meta.hpp"
#include "launch/launcher.hpp"
#include "launch/play.hpp"

namespace tw::app {

// Builds the App's one launcher over its tables, records and settings,
// `services.launch` and a copy of `handle`, and keeps it in
// `state.launcher`. setup_app calls it once; so does a test that builds its
// App itself and starts games.
void wire_launcher(App& state, const AppHandle& handle);

// The App's one launcher; throws when nothing wired it.
const launch::Launcher& launcher_of(const App& state);

// ---- the launch's own parts ----
// The active account with a game token good for more than five minutes,
// renewed when due; none when nobody is signed in.
asio::awaitable<std::optional<launch::LaunchAccount>> active_launch_account(CommandContext ctx);
// The launch's own preparation of `mods` for the in-game client, through the
// catalogue; true when the record changed.
asio::awaitable<bool> sync_instance_mods(CommandContext ctx, std::filesystem::path dir, instance::InstanceMeta& meta,
                                         std::optional<std::filesystem::path> jar);
// A Java runtime of a major version, downloaded and installed now.
asio::awaitable<version::JavaInstall> install_launch_java(CommandContext ctx, std::uint32_t major);
// Reinstalls the instance's files from its record, reporting no stages.
asio::awaitable<void> repair_instance_files(CommandContext ctx, std::filesystem::path dir);

// Minimises the main window for a game that starts, when the player wants
// that and the window is not minimised already; a success is remembered in
// `minimized_by_launch` and lowers the web view's memory. Never fails.
void minimize_for_launch(CommandContext ctx);

// The warm game's services for the rest of the launcher, as the shell
// plugs them into `Services::warm`.
class WarmGameHooks : public WarmGameControl {
 public:
  explicit WarmGameHooks(launch::LaunchBody body, const Clock& clock = system_clock())
      : body_(std::move(body)), clock_(clock) {}
  bool stop_instant_game(App& app) override;
  bool show_instant_game(CommandContext ctx, std::string_view id) override;
  void schedule_instant_warm(CommandContext ctx, std::uint64_t delay_ms) override;

 private:
  launch::LaunchBody body_;
  const Clock& clock_;
};

}  // namespace tw::app
