#pragma once
// Following a started game: every 100 ms the watcher sends the game's new
// output and timing marks to the page and polls the process; at its exit it
// records the run in the instance record, takes the game out of the tables,
// sends "fps-result" and "game-state", has the window a launch minimised
// restored and asks for the next warm-up. Also the launch fingerprint of the
// warm game and the output the page asks for with `game_log`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/launch_times.hpp"
#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/game_tables.hpp"
#include "launch/launcher.hpp"
#include "launch/output.hpp"
#include "launch/running_game.hpp"

namespace tw::launch {

struct GameWatch {
  std::string instance_id;
  std::filesystem::path instance_dir;
  std::shared_ptr<RunningGame> child;  // the handle `running_games` holds
  std::shared_ptr<PendingLines> pending_lines;
  std::filesystem::path markers_path;
  std::uint64_t started_ms = 0;
  std::vector<instance::LaunchMark> marks;  // "checked" and "spawned" from the launch
  std::uint64_t spawned_ms = 0;
  bool bench = false;
  // The in-game client jar the game was started with, for the crash verdict.
  std::optional<std::filesystem::path> client_jar;
  // A warm game's handover cell (0 while hidden); none for a normal launch.
  std::shared_ptr<std::atomic<std::uint64_t>> shown_at_ms;
  // Removed as soon as the game shows life (output or a mark), at the latest
  // after `arg_file_grace` or at the exit.
  std::shared_ptr<ArgFile> arg_file;
  // This game's entry of `client_links`, so a successor's is never dropped.
  std::shared_ptr<ClientLink> client_link;
};

inline constexpr std::chrono::milliseconds kWatchTick{100};
inline constexpr std::chrono::milliseconds kArgFileGrace{10'000};
inline constexpr std::size_t kDiagnosisLines = 400;
inline constexpr std::uint64_t kWarmAfterExitMs = 3000;

// Sends mark `name` of instance `id`'s run to the page and keeps it on the
// run's handle, where a page that loads later reads it.
void send_mark(const Launcher& l, const std::string& id, RunningGame& child, const std::string& name, std::uint64_t ms);

// Moves the pending lines into `game_logs` (at most 5,000 kept, in at most
// `kKeptOutputBytes`) and sends them as one "game-log" event; the number of
// lines moved.
std::size_t emit_game_log(PendingLines& pending, const std::string& instance_id, const Launcher& l);

// Takes instance `id`'s entry out of `client_links` when it is `link` (a
// successor's stays; nothing without a link) and drops it outside the lock,
// which closes its server.
void drop_client_link(GameTables& games, const std::string& id, const std::shared_ptr<ClientLink>& link);
// The same with whatever link instance `id` has.
void drop_client_link(GameTables& games, const std::string& id);

// The watcher thread's body; returns after the exit bookkeeping, or within a
// tick once `stop` is set (the game runs on). Nothing it calls can end it
// early.
void watch_game(Launcher l, GameWatch watch, std::stop_token stop = {}) noexcept;

// Starts `watch_game` on a thread of `l.watchers`, which stops it before what
// the launcher refers to goes. Throws when there is none to start it on.
void start_watcher(Launcher l, GameWatch watch);

// "{instance id}|{active account uuid}|{theme}|{record as compact JSON}".
std::string launch_fingerprint(const Launcher& l, std::string_view instance_id, const instance::InstanceMeta& meta);

// The instance's output of its last run in this session, else the last
// 5,000 lines of its launch log's tail (read on the blocking pool); never
// fails.
asio::awaitable<std::vector<std::string>> game_log(Launcher l, std::string id);


}  // namespace tw::launch
