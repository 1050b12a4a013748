/*
 * Scanning, loading, storing and searching are coroutines that start only once awaited or spawned;
 * opening a link is a plain call.
 */
#pragma once
// The music operations that the commands and the in-game link share.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "music/library.hpp"

namespace tw::app {

// The coroutine keeps `app` by reference, so the caller's handle must outlive it; `folders` is
// passed by value.
asio::awaitable<music::MusicLibrary> scan_music_library(const AppHandle& app, std::vector<std::string> folders);
asio::awaitable<music::MusicLibrary> load_music_library(const AppHandle& app, App& state);
asio::awaitable<music::MusicLibrary> store_music_folders(const AppHandle& app, App& state,
                                                         std::vector<std::string> folders);
void open_spotify_link(const AppHandle& app, const std::string& kind, const std::string& id);
asio::awaitable<nlohmann::json> spotify_search_online(App& state, std::string query);

}  // namespace tw::app
