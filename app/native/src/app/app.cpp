#include "app/app.hpp"

#include "app/services.hpp"
#include "jumpin/ping.hpp"

namespace tw::app {

App::App(std::filesystem::path data_root, files::Settings settings, std::vector<client::ClientJar> client_jars,
         std::shared_ptr<http::HttpClient> web_client, Services services)
    : data_root(std::move(data_root)),
      web_client(std::move(web_client)),
      launcher_settings(std::move(settings)),
      client_jars(std::move(client_jars)),
      services_(std::make_unique<const Services>(std::move(services))),
      pings_(std::make_unique<jumpin::PingQueue>()),
      services(*services_),
      pings(*pings_) {}

App::App(std::filesystem::path data_root, files::Settings settings, std::vector<client::ClientJar> client_jars,
         std::shared_ptr<http::HttpClient> web_client)
    : App(std::move(data_root), std::move(settings), std::move(client_jars), std::move(web_client), Services{}) {}

App::~App() {
  // First of all: a watcher reads and changes the tables, records and
  // services below, and tells the page through them.
  game_watchers.stop_all();
}

}  // namespace tw::app
