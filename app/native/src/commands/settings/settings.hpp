#pragma once
// The page's view of the launcher settings: read the stored record, replace
// it with a checked and corrected one, record the accepted terms. Every change
// is saved whole before it is installed in App.

#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "files/settings.hpp"

namespace tw::app {

asio::awaitable<files::Settings> get_settings(CommandContext ctx);

// Corrects and checks `settings`, keeps the stored music folders and Spotify
// links, saves, installs, then brings presence and the warm game in line.
asio::awaitable<void> set_settings(CommandContext ctx, files::Settings settings);

asio::awaitable<void> accept_terms(CommandContext ctx, std::string version);

}  // namespace tw::app
