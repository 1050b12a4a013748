#pragma once
// The page's view of the launcher settings: read the stored record, replace
// it with a checked and corrected one, record the accepted terms. Every change
// is saved whole before it is installed in App.

#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "files/settings.hpp"

namespace tw::app {

asio::awaitable<files::Settings> get_settings(App& state);

// Corrects and checks `settings`, keeps the stored music folders and Spotify
// links, saves, installs, then brings presence and the warm game in line.
asio::awaitable<void> set_settings(const AppHandle& app, App& state, files::Settings settings);

asio::awaitable<void> accept_terms(const AppHandle& app, App& state, std::string version);

}  // namespace tw::app
