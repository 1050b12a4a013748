#pragma once
// The music operations that the commands and the in-game link share.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "music/library.hpp"
#include "music/player.hpp"

namespace tw::app {

// Grants the page's asset scheme the stored music folders, and only them.
// Resolves links on the disk.
void grant_music_folders(CommandContext ctx);
// The stored folders granted and scanned; blocks on the disk (`load_music_library` runs it
// on the blocking pool).
music::MusicLibrary read_music_library(CommandContext ctx);
asio::awaitable<music::MusicLibrary> load_music_library(CommandContext ctx);
asio::awaitable<music::MusicLibrary> store_music_folders(CommandContext ctx, std::vector<std::string> folders);
void open_spotify_link(const App& state, const std::string& kind, const std::string& id);
asio::awaitable<nlohmann::json> spotify_search_online(App& state, std::string query);

// The system media session as the page player's state falls back to it.
music::SessionReader system_media_reader();
// What plays now and its in-game snapshot, the page's player or the system
// session. Both may wait on the session bus: run them on the waiting pool.
music::NowPlaying now_playing_state();
nlohmann::json now_playing_snapshot();
// The cover of what plays now as the Base64 of a 64 by 64 PNG, for the
// in-game client; none when there is none. One reading of the session.
asio::awaitable<std::optional<std::string>> now_playing_cover(CommandContext ctx);

}  // namespace tw::app
