#pragma once
// Following a started game in the application: every 100 ms the watcher
// sends the game's new output and timing marks to the page and polls the
// process; at its exit it records the run in the instance record, takes the
// game out of the application's tables, sends "fps-result" and "game-state",
// restores the window a launch minimised and asks for the next warm-up. Also
// the launch fingerprint of the warm game and the `game_log` command.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "instance/launch_times.hpp"
#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/output.hpp"
#include "launch/running_game.hpp"

namespace tw::app {

struct GameWatch {
  std::string instance_id;
  std::filesystem::path instance_dir;
  std::shared_ptr<launch::RunningGame> child;  // the handle `running_games` holds
  std::shared_ptr<launch::PendingLines> pending_lines;
  std::filesystem::path markers_path;
  std::uint64_t started_ms = 0;
  std::vector<instance::LaunchMark> marks;  // "checked" and "spawned" from the launch
  std::uint64_t spawned_ms = 0;
  bool bench = false;
  // A warm game's handover cell (0 while hidden); none for a normal launch.
  std::shared_ptr<std::atomic<std::uint64_t>> shown_at_ms;
  // Removed as soon as the game shows life (output or a mark), at the latest
  // after `arg_file_grace` or at the exit.
  std::shared_ptr<launch::ArgFile> arg_file;
  // This game's entry of `client_links`, so a successor's is never dropped.
  std::shared_ptr<launch::ClientLink> client_link;
};

inline constexpr std::chrono::milliseconds kWatchTick{100};
inline constexpr std::chrono::milliseconds kArgFileGrace{10'000};
inline constexpr std::size_t kDiagnosisLines = 400;
inline constexpr std::uint64_t kWarmAfterExitMs = 3000;

// Moves the pending lines into `game_logs` (at most 5,000 kept) and sends
// them as one "game-log" event; the number of lines moved.
std::size_t emit_game_log(launch::PendingLines& pending, const std::string& instance_id, App& app,
                          const AppHandle& handle);

// Takes instance `id`'s entry out of `client_links` when it is `link` (a
// successor's stays; nothing without a link) and drops it outside the lock,
// which closes its server.
void drop_client_link(App& app, const std::string& id, const std::shared_ptr<launch::ClientLink>& link);
// The same with whatever link instance `id` has.
void drop_client_link(App& app, const std::string& id);

// The watcher thread's body; returns after the exit bookkeeping. Nothing it
// calls can end it early.
void watch_game(App& app, AppHandle handle, GameWatch watch) noexcept;

// Starts `watch_game` on a plain thread of its own. The launch flow detaches
// it; the app must outlive it.
std::thread start_watcher(App& app, const AppHandle& handle, GameWatch watch);

// "{instance id}|{active account uuid}|{theme}|{record as compact JSON}".
std::string launch_fingerprint(App& app, std::string_view instance_id, const instance::InstanceMeta& meta);

// The instance's output of its last run in this session, else the last
// 5,000 lines of its launch log; never fails.
asio::awaitable<std::vector<std::string>> game_log(App& state, const AppHandle& app, std::string id);


}  // namespace tw::app
