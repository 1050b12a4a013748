#include "presence/state.hpp"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/thread.hpp"

namespace tw::presence {

namespace {
constexpr std::size_t kServerChars = 60;
}

nlohmann::json discord_activity(const PresenceEntry& entry, std::string_view site) {
  // nlohmann::json keeps object keys in byte order, the order Discord
  // payloads are written in.
  nlohmann::json activity = nlohmann::json::object();
  activity["details"] = entry.details;
  activity["state"] = "With Tarnwick Client";
  activity["timestamps"] = {{"start", entry.start_ms / 1000}};
  activity["assets"] = {{"large_image", fmt::format("{}/img/discord.png", site)},
                        {"large_text", entry.large_image_text}};
  nlohmann::json button = nlohmann::json::object();
  button["label"] = "Get Tarnwick Client";
  button["url"] = std::string(site);
  activity["buttons"] = nlohmann::json::array();
  activity["buttons"].push_back(std::move(button));
  return activity;
}

std::string game_state_details(std::string_view where, const std::optional<std::string>& server, bool show_server) {
  if (where == "world") return "In a singleplayer world";
  if (where == "server") {
    if (server && !server->empty() && show_server) return fmt::format("On {}", text::cut_chars(*server, kServerChars));
    return "On a server";
  }
  return "On the title screen";
}

PresenceState::PresenceState(std::string site, WorkerBody run_worker)
    : site_(std::move(site)), run_worker_(std::move(run_worker)) {}

void PresenceState::set_switches(bool discord_status, bool show_server) {
  discord_status_ = discord_status;
  show_server_ = show_server;
}

void PresenceState::set_presence_starting(std::string_view game_version, std::uint64_t start_ms) {
  {
    std::lock_guard lock(mu_);
    entry_ = PresenceEntry{"Starting up", fmt::format("Tarnwick Client · Minecraft {}", game_version), start_ms};
  }
  push_discord_activity();
}

void PresenceState::set_presence_game_state(std::string_view where, const std::optional<std::string>& server) {
  std::string details = game_state_details(where, server, show_server_);
  {
    std::lock_guard lock(mu_);
    // A report from the game outside a launch changes nothing.
    if (entry_) entry_->details = std::move(details);
  }
  push_discord_activity();
}

void PresenceState::clear_presence_details() {
  {
    std::lock_guard lock(mu_);
    entry_.reset();
  }
  push_discord_activity();
}

bool PresenceState::push_discord_activity() {
  try {
    // Held while sending, so messages go out in the order they read the record.
    std::lock_guard lock(mu_);
    Message message;
    if (entry_ && discord_status_) message = discord_activity(*entry_, site_);
    if (auto sender = presence_sender()) return sender->send(std::move(message));
  } catch (...) {
    // Presence never fails its caller; this change is simply not shown.
  }
  return false;
}

std::optional<Sender> PresenceState::presence_sender() {
  std::call_once(worker_once_, [this] { start_presence_worker(); });
  std::lock_guard lock(slot_mu_);
  if (!slot_) return std::nullopt;
  return *slot_;
}

void PresenceState::start_presence_worker() {
  auto [sender, receiver] = make_channel();
  try {
    std::thread([body = run_worker_, rx = std::move(receiver)]() mutable {
      platform::name_current_thread("discord-status");
      try {
        body(std::move(rx));
      } catch (...) {
        // Nothing leaves the worker thread; the presence is off from here on.
      }
    }).detach();
  } catch (...) {
    // No thread: the receiving end went with the failed start, so every
    // later send fails quietly.
  }
  std::lock_guard lock(slot_mu_);
  slot_.emplace(std::move(sender));
}

}  // namespace tw::presence
