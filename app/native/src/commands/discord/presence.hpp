#pragma once
// The launcher's real presence: the Presence service backed by the presence
// record and the Discord worker thread. It reads the application id document
// through the App's shared HTTP client from the App's site address, once an
// App is attached.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "http/endpoints.hpp"
#include "presence/state.hpp"
#include "presence/worker.hpp"

namespace tw::app {

class DiscordPresence final : public Presence {
 public:
  // `worker`: the worker's clock and limits; its document fetch is this
  // object's own unless set. `site`: the web site the activity links to.
  explicit DiscordPresence(presence::WorkerOptions worker = {}, std::string site = http::Endpoints{}.site);
  ~DiscordPresence() override;

  void set_presence_switches(bool discord_status, bool show_server) override;
  void push_discord_activity() override;
  void set_presence_starting(const std::string& name, const std::string& minecraft, std::uint64_t start_ms) override;
  void clear_presence_details() override;
  void set_presence_game_state(const std::string& where, const std::optional<std::string>& server) override;
  void attach(App& app) override;

  struct Source;

 private:
  // Shared with the detached worker, which may outlive this object and the App.
  std::shared_ptr<Source> source_;
  presence::PresenceState state_;
};

}  // namespace tw::app
