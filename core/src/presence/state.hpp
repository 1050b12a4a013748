#pragma once
// The launcher's Discord presence: the one presence record behind its lock,
// the two switches that mirror the settings, and the pushes that turn the
// record into a Discord activity (or a clear) and queue it for the worker
// thread. Nothing here waits for Discord or touches a socket; the worker
// (worker.hpp) delivers what is queued.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "presence/channel.hpp"

namespace tw::presence {

struct PresenceEntry {
  std::string details;           // what the player is doing
  std::string large_image_text;  // the picture's hover text, with the game version
  std::uint64_t start_ms = 0;    // when the launch began, Unix ms
};

// The activity for `entry`; `site` is the product web site's address (no
// trailing slash), which the picture and the button are built from.
nlohmann::json discord_activity(const PresenceEntry& entry, std::string_view site);

// The details line for a report from the game of where the player is.
std::string game_state_details(std::string_view where, const std::optional<std::string>& server, bool show_server);

class PresenceState {
 public:
  // The body of the worker thread, handed the channel's receiving end.
  using WorkerBody = std::function<void(Receiver)>;

  // `run_worker` runs on a detached thread named "discord-status", started
  // by the first push.
  PresenceState(std::string site, WorkerBody run_worker);
  // Drops the stored sending end, which closes the worker's channel.
  ~PresenceState() = default;
  PresenceState(const PresenceState&) = delete;
  PresenceState& operator=(const PresenceState&) = delete;

  // None of these fails or waits towards its caller.
  void set_switches(bool discord_status, bool show_server);
  void set_presence_starting(std::string_view game_version, std::uint64_t start_ms);
  void set_presence_game_state(std::string_view where, const std::optional<std::string>& server);
  void clear_presence_details();
  // True when the worker's channel took the message; false when nothing
  // receives any more (the worker ended or never started).
  bool push_discord_activity();

 private:
  std::optional<Sender> presence_sender();
  void start_presence_worker();

  const std::string site_;
  WorkerBody run_worker_;
  std::atomic<bool> discord_status_{true};
  std::atomic<bool> show_server_{true};
  // Lock order: mu_ before slot_mu_, never the reverse.
  std::mutex mu_;
  std::optional<PresenceEntry> entry_;
  std::once_flag worker_once_;
  std::mutex slot_mu_;
  std::optional<Sender> slot_;
};

}  // namespace tw::presence
