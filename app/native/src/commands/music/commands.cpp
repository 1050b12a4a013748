#include "commands/music/commands.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch.hpp"
#include "app/passed_on.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/settings.hpp"
#include "commands/friends/online.hpp"
#include "music/cover.hpp"
#include "online/client.hpp"
#include "commands/music/music.hpp"
#include "music/player.hpp"
#include "music/spotify.hpp"
#include "app/services.hpp"
#include "platform/scheme_handler.hpp"
#include "commands/settings/saving.hpp"
#include "record/json_value.hpp"

namespace tw::app {
namespace {

// ---- what the page reads of the online service's Spotify records ----

struct SpotifyArtistRef {
  std::string id;
  std::string name;
};
TW_RECORD(SpotifyArtistRef, TW_REQ(id), TW_REQ(name))

struct SpotifyTrack {
  std::string id;
  std::string name;
  std::string artists;  // every artist's name in one text
  std::optional<SpotifyArtistRef> artist;  // the main artist
  std::string album;
  std::string albumId;
  std::optional<std::string> image;
  std::uint64_t duration_ms = 0;
};
TW_RECORD(SpotifyTrack, TW_REQ(id), TW_REQ(name), TW_REQ(artists), TW_OPT_OMIT(artist), TW_REQ(album),
          TW_REQ(albumId), TW_REQ(image), TW_REQ(duration_ms))

struct SpotifyAlbum {
  std::string id;
  std::string name;
  std::string artists;
  std::optional<std::string> image;
  std::string year;
  std::string type;  // "single" for a single
};
TW_RECORD(SpotifyAlbum, TW_REQ(id), TW_REQ(name), TW_REQ(artists), TW_REQ(image), TW_REQ(year), TW_REQ(type))

struct SpotifyArtist {
  std::string id;
  std::string name;
  std::optional<std::string> image;
};
TW_RECORD(SpotifyArtist, TW_REQ(id), TW_REQ(name), TW_REQ(image))

struct SpotifyPlaylist {
  std::string id;
  std::string name;
  std::optional<std::string> owner;
  std::optional<std::string> image;
};
TW_RECORD(SpotifyPlaylist, TW_REQ(id), TW_REQ(name), TW_OPT_OMIT(owner), TW_REQ(image))

struct SpotifySearch {
  std::vector<SpotifyTrack> tracks;
  std::vector<SpotifyAlbum> albums;
  std::vector<SpotifyArtist> artists;
  std::vector<SpotifyPlaylist> playlists;
};
TW_RECORD(SpotifySearch, TW_REQ(tracks), TW_REQ(albums), TW_REQ(artists), TW_REQ(playlists))

// An album, an artist or a playlist: the keys of its kind are there.
struct SpotifyItem {
  std::string id;
  std::string name;
  std::optional<std::string> image;
  std::optional<std::optional<std::string>> cover;  // a larger picture, when there is one
  std::optional<std::string> artists;
  std::optional<SpotifyArtistRef> artist;
  std::optional<std::string> year;
  std::optional<std::string> type;
  std::optional<std::vector<SpotifyTrack>> tracks;
  std::optional<std::vector<std::string>> genres;
  std::optional<std::uint64_t> followers;
  std::optional<std::vector<SpotifyAlbum>> albums;
  std::optional<std::string> owner;
  std::optional<std::string> description;
};
TW_RECORD(SpotifyItem, TW_REQ(id), TW_REQ(name), TW_REQ(image), TW_OPT_OMIT(cover), TW_OPT_OMIT(artists),
          TW_OPT_OMIT(artist), TW_OPT_OMIT(year), TW_OPT_OMIT(type), TW_OPT_OMIT(tracks), TW_OPT_OMIT(genres),
          TW_OPT_OMIT(followers), TW_OPT_OMIT(albums), TW_OPT_OMIT(owner), TW_OPT_OMIT(description))

// The token messages said for Spotify's `words` ("browse Spotify") instead
// of Friends; any other failure goes on as it is.
[[noreturn]] void reword_token_failure(std::string_view words) {
  try {
    throw;
  } catch (const online::NoOnlineToken& e) {
    if (e.why() == online::NoOnlineToken::Why::no_account) throw Error("Sign in with your Microsoft account first.");
    throw Error(fmt::format("Play once with Tarnwick Client (online features on) to {}.", words));
  }
}

music::MusicLibrary music_library(CommandContext ctx) { return read_music_library(ctx); }

asio::awaitable<music::MusicLibrary> music_set_folders(CommandContext ctx, std::vector<files::PagePath> folders) {
  return store_music_folders(ctx, files::texts_of(folders));
}

std::optional<std::string> music_cover(files::PagePath path, std::optional<std::uint32_t> size) {
  return music::cover_art_data_url(path, size);
}

void music_report(std::optional<music::OwnPlayer> player, std::optional<music::PlayerPrefs> prefs) {
  music::player_cells().report(std::move(player), std::move(prefs));
}

void music_open_folder(CommandContext ctx, files::PagePath path) {
  bool listed = ctx.state.launcher_settings.with([&](const files::Settings& s) {
    return std::find(s.music_folders.begin(), s.music_folders.end(), path.native()) != s.music_folders.end();
  });
  if (!listed) throw Error("That is not one of your music folders.");
  ctx.state.services.opener->open_url(path.native());
}

asio::awaitable<std::vector<files::SpotifyLink>> spotify_add(CommandContext ctx, std::string link) {
  App& state = ctx.state;
  auto parsed = music::parse_spotify_link(link);
  if (!parsed) throw Error("That is not a Spotify link. Copy one with Share > Copy link in Spotify.");
  files::SpotifyLink entry{parsed->first, parsed->second, "Spotify " + parsed->first, std::nullopt};
  if (state.web_client)
    entry = co_await music::spotify_embed_entry(*state.web_client, state.endpoints.spotify_embed, parsed->first,
                                                parsed->second);
  // The change stays in memory whether or not the save works.
  auto links = state.launcher_settings.with([&](files::Settings& s) {
    music::add_spotify_entry(s.spotify_links, std::move(entry));
    return s.spotify_links;
  });
  co_await save_stored_settings(ctx);
  co_return links;
}

// Answers on the delivering thread: the change is made in memory and its save
// queued, so nothing here waits for the disk, the pool or another save.
std::vector<files::SpotifyLink> spotify_remove(CommandContext ctx, std::string kind, std::string id) {
  auto links = ctx.state.launcher_settings.with([&](files::Settings& s) {
    std::erase_if(s.spotify_links, [&](const files::SpotifyLink& l) { return l.kind == kind && l.id == id; });
    return s.spotify_links;
  });
  queue_settings_save(ctx);
  return links;
}

std::vector<files::SpotifyLink> spotify_links(CommandContext ctx) {
  return ctx.state.launcher_settings.with([](const files::Settings& s) { return s.spotify_links; });
}

void spotify_open(CommandContext ctx, std::string kind, std::string id) { open_spotify_link(ctx.state, kind, id); }

asio::awaitable<PassedOn<SpotifyItem>> spotify_item(CommandContext ctx, std::string kind, std::string id) {
  std::string path = music::spotify_item_path(kind, id);
  nlohmann::json item;
  try {
    item = co_await online_request(ctx.state, "GET", std::move(path));
  } catch (...) {
    reword_token_failure("browse Spotify");
  }
  co_return PassedOn<SpotifyItem>{std::move(item)};
}

asio::awaitable<PassedOn<SpotifySearch>> spotify_search(CommandContext ctx, std::string query) {
  nlohmann::json found = co_await spotify_search_online(ctx.state, std::move(query));
  co_return PassedOn<SpotifySearch>{std::move(found)};
}

// The page's player bar asks the session the launcher was given.
asio::awaitable<std::optional<music::MediaNow>> media_now(CommandContext ctx) {
  std::shared_ptr<MediaSession> media = ctx.state.services.media;
  co_return co_await media->page_now(ctx);
}

bool media_watching(CommandContext ctx) {
  return ctx.state.services.media && ctx.state.services.media->watching();
}

asio::awaitable<std::optional<std::string>> media_cover(CommandContext ctx) {
  std::shared_ptr<MediaSession> media = ctx.state.services.media;
  co_return co_await media->page_cover(ctx);
}

asio::awaitable<void> media_control(CommandContext ctx, std::string action, std::optional<std::uint64_t> positionMs) {
  std::shared_ptr<MediaSession> media = ctx.state.services.media;
  co_await media->page_control(ctx, std::move(action), positionMs);
}

}  // namespace

void grant_music_folders(CommandContext ctx) {
  if (!ctx.app.grant_music_folders) return;
  // One grant at a time, each of the list as stored when it is made: a
  // grant of a list read earlier never lands after that of a later one.
  static std::mutex granting;
  std::lock_guard lock(granting);
  auto folders = ctx.state.launcher_settings.with([](const files::Settings& s) { return s.music_folders; });
  try {
    ctx.app.grant_music_folders(music::grantable_folders(folders));
  } catch (...) {
    // A refused grant still lists the tracks; the page then cannot play them.
  }
}

music::MusicLibrary read_music_library(CommandContext ctx) {
  grant_music_folders(ctx);
  auto folders = ctx.state.launcher_settings.with([](const files::Settings& s) { return s.music_folders; });
  return music::scan_folders(folders);
}

asio::awaitable<music::MusicLibrary> load_music_library(CommandContext ctx) {
  auto read = [ctx] { return read_music_library(ctx); };
  co_return co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(read));
}

asio::awaitable<music::MusicLibrary> store_music_folders(CommandContext ctx, std::vector<std::string> folders) {
  // Named before the await: g++ 12 destroys a temporary lambda's captures
  // twice when it is built inside the awaited call.
  auto existing = [folders = std::move(folders)] { return music::existing_folders(folders); };
  auto kept = co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(existing));
  // The new list stays in memory whether or not the save works.
  ctx.state.launcher_settings.with([&](files::Settings& s) { s.music_folders = kept; });
  co_await save_stored_settings(ctx);
  // A folder that left the list is no longer the page's to read.
  auto scan = [ctx, kept = std::move(kept)] {
    grant_music_folders(ctx);
    return music::scan_folders(kept);
  };
  co_return co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(scan));
}

void open_spotify_link(const App& state, const std::string& kind, const std::string& id) {
  // Checked before the desktop is asked anything.
  music::spotify_open_address(kind, id, false);
  state.services.opener->open_url(
      music::spotify_open_address(kind, id, platform::has_scheme_handler("spotify")));
}

asio::awaitable<nlohmann::json> spotify_search_online(App& state, std::string query) {
  try {
    co_return co_await online_request(state, "GET", music::spotify_search_path(query));
  } catch (...) {
    reword_token_failure("search Spotify");
  }
}

void register_music_commands(CommandTable& table) {
  table.add({
      blocking_command<&music_library>("music_library", {}),
      async_command<&music_set_folders>("music_set_folders", {"folders"}),
      blocking_command<&music_cover>("music_cover", {"path", "size"}),
      sync_command<&music_report>("music_report", {"player", "prefs"}),
      desktop_only(sync_command<&music_open_folder>("music_open_folder", {"path"})),
      async_command<&spotify_add>("spotify_add", {"link"}),
      sync_command<&spotify_remove>("spotify_remove", {"kind", "id"}),
      sync_command<&spotify_links>("spotify_links", {}),
      desktop_only(sync_command<&spotify_open>("spotify_open", {"kind", "id"})),
      async_command<&spotify_item>("spotify_item", {"kind", "id"}),
      async_command<&spotify_search>("spotify_search", {"query"}),
      async_command<&media_now>("media_now", {}),
      sync_command<&media_watching>("media_watching", {}),
      async_command<&media_cover>("media_cover", {}),
      async_command<&media_control>("media_control", {"action", "positionMs"}),
  });
}

}  // namespace tw::app
