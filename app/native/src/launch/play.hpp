#pragma once
// The page's way into a game run: the launch guard every starter passes, the
// launch body from the instance record to the running game, the play
// commands and the stop command.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "version/java_source.hpp"

namespace tw::app {

// The launch body: the instance prepared for the in-game client, the
// refusals, options.txt, the client's switches, the link, the Java, the
// synced settings and the account, then `start_prepared_game`. With
// `instant` the game starts hidden at low priority as the warm game.
// Throws tw::Error with the launch's error.
asio::awaitable<void> run_launch(AppHandle app, App& state, std::string id, std::vector<std::string> extra_args,
                                 bool bench, bool instant);

// The launch's own preparation of `mods` for the in-game client, through the
// catalogue; true when the record changed.
asio::awaitable<bool> sync_instance_mods(App& state, AppHandle app, std::filesystem::path dir,
                                         instance::InstanceMeta& meta, std::optional<std::filesystem::path> jar);

// The "-Dtarnwick.theme" value: the setting when the client knows it, else
// "light" when the desktop's applications are light and "dark" otherwise.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light);

// Minimises the main window for a game that starts, when the player wants
// that and the window is not minimised already; a success is remembered in
// `minimized_by_launch` and lowers the web view's memory. Never fails.
void minimize_for_launch(const AppHandle& app, App& state);

// The launch body: handle, state, instance id, extra game arguments, bench,
// instant. Throws tw::Error with the launch's error.
using LaunchBody = std::function<asio::awaitable<void>(AppHandle, App&, std::string, std::vector<std::string>,
                                                       bool, bool)>;

// The refusal of a launch whose instance is already starting or running.
inline constexpr const char* kAlreadyRunning = "This instance is already starting or running.";

// Decides about the warm game under `launch_gate`, refuses an instance that
// is already starting or running, and runs `body` with the instance held in
// `launching_ids` for the whole launch.
asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body);

// A player's launch once everything before Java is settled.
struct PreparedLaunch {
  std::filesystem::path instance_dir;
  instance::InstanceMeta meta;
  std::filesystem::path markers_path;
  launch::LaunchOptions options;
  bool bench = false;
  bool instant = false;  // the warm game: no events, registered as `warm_game`
};

// Reinstalls the instance's files in the folder; throws on failure.
using RepairFiles = std::function<asio::awaitable<void>(std::filesystem::path)>;

// Sends "starting", starts Java on the blocking pool (with one repair and one
// more start when the installed files changed), registers the game, starts
// its output readers, sends the marks and "running" and hands the game to
// its watcher. A failed start sends "exited" with the error, leaves nothing
// registered and throws the same error.
asio::awaitable<void> start_prepared_game(const AppHandle& app, App& state, std::string id, PreparedLaunch launch,
                                          RepairFiles repair);

// The guard with the launch body.
asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench);

asio::awaitable<void> launch_instance(const AppHandle& app, App& state, std::string id);
asio::awaitable<void> run_fps_bench(const AppHandle& app, App& state, std::string id);
asio::awaitable<void> play_into(const AppHandle& app, App& state, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world);
// Switches off the mod the last crash blamed with high confidence, forgets
// the crash and plays again.
asio::awaitable<void> disable_mod_and_retry(const AppHandle& app, App& state, std::string id, std::string file);

// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(App& state, std::string id);


}  // namespace tw::app
