#include "app/app.hpp"

#include "app/jobs.hpp"
#include "app/services.hpp"
#include "http/client.hpp"
#include "ipc/link.hpp"
#include "jumpin/ping.hpp"

namespace tw::app {

App::App(std::filesystem::path data_root, files::Settings settings, std::vector<client::ClientJar> client_jars,
         std::shared_ptr<http::HttpClient> web_client, Services services)
    : data_root(std::move(data_root)),
      web_client(std::move(web_client)),
      launcher_settings(std::move(settings)),
      client_jars(std::move(client_jars)),
      export_temporaries(this->data_root),
      services_(std::make_unique<const Services>(std::move(services))),
      pings_(std::make_unique<jumpin::PingQueue>()),
      jobs_(std::make_unique<JobTable>(work)),
      services(*services_),
      pings(*pings_),
      jobs(*jobs_) {}

App::App(std::filesystem::path data_root, files::Settings settings, std::vector<client::ClientJar> client_jars,
         std::shared_ptr<http::HttpClient> web_client)
    : App(std::move(data_root), std::move(settings), std::move(client_jars), std::move(web_client), Services{}) {}

// In this order: no new work (jobs, command bodies, saves, refreshes) and
// no new launch, every request in flight failed, then the wait for the last
// ticket while all the work refers to still lives; only then the watchers
// of running games and the in-game links, which post onto the runtime.
// What the App keeps besides (records' and options' locks, the account
// locks, the jar readings, the list of export temporaries) goes with the
// App, after all of these.
bool App::close(std::chrono::milliseconds limit) {
  work.close();
  launch_gate.close();
  if (web_client) web_client->close();
  const bool ended = work.wait_until_idle(limit);
  // The watchers and the in-game links report and post onto the runtime:
  // both end before it stops. A game's own connections, which live as long
  // as the game, go with the runtime.
  game_watchers.stop_all();
  std::map<std::string, std::shared_ptr<launch::ClientLink>> links;
  games.client_links.with([&](auto& all) { links.swap(all); });
  links.clear();
  return ended;
}

App::~App() {
  // First of all: a watcher reads and changes the tables, records and
  // services below, and tells the page through them.
  game_watchers.stop_all();
}

}  // namespace tw::app
