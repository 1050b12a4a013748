/*
 * Connects the core's Discord presence worker to the launcher: switches and game events are passed
 * on to the presence state, and the worker can fetch its app document through the launcher's HTTP
 * client. The presence and the worker's fetch function share one Source, which attach points at
 * the App and the destructor clears. Outside that span a fetch fails with an error.
 */
#include "commands/discord/presence.hpp"

#include <mutex>
#include <utility>

#include "app/app.hpp"
#include "base/error.hpp"
#include "http/client.hpp"

namespace tw::app {

struct DiscordPresence::Source {
  std::mutex mu;
  const App* app = nullptr;  // cleared when the presence goes, before the App does
};

namespace {

presence::PresenceState::WorkerBody worker_body(presence::WorkerOptions options,
                                                const std::shared_ptr<DiscordPresence::Source>& source) {
  // A fetch function the caller already set is kept.
  if (!options.fetch_app_document) {
    options.fetch_app_document = [source] {
      std::shared_ptr<http::HttpClient> client;
      std::string site;
      {
        // The lock covers only the copying: the fetch runs after its release, so attach and the
        // destructor do not wait for the network. The shared pointer keeps the client alive
        // meanwhile.
        std::lock_guard lock(source->mu);
        if (source->app == nullptr || !source->app->web_client) throw Error("the launcher is not ready");
        client = source->app->web_client;
        site = source->app->endpoints.site;
      }
      return presence::fetch_discord_app_id(*client, site);
    };
  }
  return [options = std::move(options)](presence::Receiver rx) { presence::discord_presence_worker(rx, options); };
}

}  // namespace

// The worker body takes a copy of source_, so the class has to declare source_ before state_.
DiscordPresence::DiscordPresence(presence::WorkerOptions worker, std::string site)
    : source_(std::make_shared<Source>()), state_(std::move(site), worker_body(std::move(worker), source_)) {}

DiscordPresence::~DiscordPresence() {
  std::lock_guard lock(source_->mu);
  source_->app = nullptr;
}

void DiscordPresence::set_presence_switches(bool discord_status, bool show_server) {
  state_.set_switches(discord_status, show_server);
}

void DiscordPresence::push_discord_activity() { state_.push_discord_activity(); }

void DiscordPresence::set_presence_starting(const std::string& /*name*/, const std::string& minecraft,
                                            std::uint64_t start_ms) {
  state_.set_presence_starting(minecraft, start_ms);
}

void DiscordPresence::clear_presence_details() { state_.clear_presence_details(); }

void DiscordPresence::set_presence_game_state(const std::string& where, const std::optional<std::string>& server) {
  state_.set_presence_game_state(where, server);
}

void DiscordPresence::attach(App& app) {
  std::lock_guard lock(source_->mu);
  source_->app = &app;
}

}  // namespace tw::app
