#pragma once
// The start step: the command line built from the prepared launch and Java
// started with it on the blocking pool (launch/command.hpp), with one
// automatic repair when the installed files changed, then the game
// registered with its output readers and announced, and handed to its
// watcher (launch/game_watch.hpp), the last step of a launch.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/services.hpp"
#include "launch/state.hpp"

namespace tw::version {
struct InstallServices;
}

namespace tw::launch {

struct Launcher;

// The launcher's own repair: the version installer over `services` (built at
// each repair) reinstalling the instance's files from its record into the
// data folder, with no stages reported.
RepairFiles reinstall_files(std::function<version::InstallServices()> services, std::filesystem::path data_root);

// Reads what the steps before gave: the request, the record, the player,
// the client jar in use, the switches, the log's notes, the markers file,
// the Java and the environment; takes charge of the link and starts the
// game (`start_prepared_game`).
struct StartStep {
  explicit StartStep(RepairFiles repairing = {}) : repair(std::move(repairing)) {}

  RepairFiles repair;

  std::string_view name() const noexcept { return "start"; }
  asio::awaitable<void> run(const Launcher& l, const LaunchRequest& request, const InstanceRecord& instance,
                            const LaunchAccount& player, const ClientInUse& client, const Switches& switches,
                            const LogNotes& notes, const Markers& markers, const JavaChoice& java,
                            const Environment& env, GameLink& link) const;
};

// A player's launch once everything before Java is settled.
struct PreparedLaunch {
  std::filesystem::path instance_dir;
  instance::InstanceMeta meta;
  std::filesystem::path markers_path;
  LaunchOptions options;
  bool bench = false;
  bool instant = false;  // the warm game: no events, registered as `warm_game`
  std::optional<std::filesystem::path> client_jar;  // the in-game client it runs with
  std::vector<std::string> log_notes;               // the launch log's first lines
};

// Sends "starting", starts Java on the blocking pool (with one repair
// through `repair` and one more start when the installed files changed),
// registers the game, starts its output readers, sends the marks and
// "running" and hands the game to its watcher. A failed start sends
// "exited" with the error, leaves nothing registered and throws the same
// error.
asio::awaitable<void> start_prepared_game(Launcher l, std::string id, PreparedLaunch launch, RepairFiles repair);

}  // namespace tw::launch
