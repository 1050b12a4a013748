#pragma once
// The launch body's own decisions, apart from the running launcher: the
// start's options, the Quick Play arguments, the switches that configure
// the in-game client, and the start of Java with one automatic repair when
// the installed files changed.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/command.hpp"

namespace tw::launch {

// The start's options from the record and what the launch settled.
LaunchOptions launch_options(const instance::InstanceMeta& meta, LaunchAccount account,
                             std::optional<std::filesystem::path> java, std::vector<std::string> switches,
                             std::vector<std::string> extra_game_args, std::filesystem::path markers, bool instant);

inline constexpr const char* kPickServerOrWorld = "Pick a server or a world.";

// "--quickPlayMultiplayer" with the trimmed server, else
// "--quickPlaySingleplayer" with the name of a world of the instance at
// `instance_dir`: one plain file name in its `saves` whose `level.dat` is
// there; else "Pick a server or a world.".
std::vector<std::string> quick_play_args(const std::optional<std::string>& server,
                                         const std::optional<std::string>& world,
                                         const std::filesystem::path& instance_dir);

// What the launcher's own JVM switches depend on.
struct ClientSwitches {
  std::string mode;       // the effective window mode
  std::string minecraft;  // the game version
  bool instant = false;   // the warm game
  bool bench = false;     // the FPS test
  long parent_pid = 0;    // the launcher, which a warm game watches
  // The shipped client jar when the in-game client is used; none otherwise.
  std::optional<std::filesystem::path> client_jar;
  bool fps_boost = false;
  std::optional<std::filesystem::path> cape_image;
  std::optional<std::uint32_t> cape_frame_ms;
  std::string theme;  // "-Dtarnwick.theme", as the client should show it
};

// The switches in their fixed order; throws the borderless refusal when
// borderless needs the client and it is not used.
std::vector<std::string> client_switches(const ClientSwitches& in);

inline constexpr const char* kRepairFailed =
    "Game files changed and the automatic repair failed; try Repair in the instance settings";

// One start of Java: the game, or why it did not start.
struct StartAttempt {
  std::optional<SpawnedGame> game;
  std::exception_ptr error;
};
using StartJava = std::function<asio::awaitable<StartAttempt>()>;
using RepairInstall = std::function<asio::awaitable<void>()>;

// Whether a failed start is mended by reinstalling: an error of kind
// `install_changed`, whatever its words.
bool wants_repair(const std::exception_ptr& error);

// Starts Java; when the start finds changed or missing installed files,
// repairs once and starts again, whose result is final. A repair that fails
// gives its error under "Game files changed and the automatic repair
// failed; ...".
asio::awaitable<StartAttempt> start_with_repair(StartJava start, RepairInstall repair);

}  // namespace tw::launch
