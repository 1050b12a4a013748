#include "commands/settings/commands.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/jobs.hpp"
#include "app/services.hpp"
#include "async/acquire.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "commands/settings/saving.hpp"
#include "commands/settings/shell.hpp"
#include "files/settings.hpp"

namespace tw::app {

// The page's view of the launcher settings: read the stored record, replace
// it with a checked and corrected one, record the accepted terms. Every change
// is saved whole before it is installed in App.
asio::awaitable<files::Settings> get_settings(CommandContext ctx);

// Corrects and checks `settings`, keeps the stored music folders and Spotify
// links, saves, installs, then brings presence and the warm game in line.
asio::awaitable<void> set_settings(CommandContext ctx, files::Settings settings);

asio::awaitable<void> accept_terms(CommandContext ctx, std::string version);

namespace {

constexpr std::size_t kMaxName = 16;
constexpr std::size_t kTermsChars = 64;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The page's values brought into range; refuses a name or update address
// that cannot be corrected.
void normalise(files::Settings& s) {
  std::string name;
  for (char c : s.offline_name) {
    if (name.size() == kMaxName) break;
    if (is_name_char(c)) name += c;
  }
  if (name.size() < 3) throw Error("Use 3 to 16 letters, digits or underscores.");
  s.offline_name = std::move(name);

  s.default_memory_mb = std::clamp<std::uint32_t>(s.default_memory_mb, 1024, 32768);

  if (s.theme != "dark" && s.theme != "oled" && s.theme != "light" && s.theme != "system") s.theme = "system";

  std::string_view repo = text::trim(s.update_repo);
  while (!repo.empty() && repo.back() == '/') repo.remove_suffix(1);
  if (!repo.empty() && !repo.starts_with("https://"))
    throw Error("The update server must be an https:// address.");
  s.update_repo = std::string(repo);

  if (s.update_channel != "beta") s.update_channel = "stable";

  s.accepted_terms = std::string(text::cut_chars(s.accepted_terms, kTermsChars));
}

}  // namespace

asio::awaitable<files::Settings> get_settings(CommandContext ctx) { co_return ctx.state.launcher_settings.copy(); }

asio::awaitable<void> set_settings(CommandContext ctx, files::Settings settings) {
  App& state = ctx.state;
  normalise(settings);

  {
    // The writer's turn from the copy of the lists to the install, so the
    // file and the record in memory agree; the record is installed only
    // once written.
    auto turn = co_await settings_write_turn(state);
    state.launcher_settings.with([&](const files::Settings& stored) {
      settings.music_folders = stored.music_folders;
      settings.spotify_links = stored.spotify_links;
    });
    co_await write_settings_file(ctx, settings);
    state.services.presence->set_presence_switches(settings.discord_status, settings.discord_show_server);
    state.services.presence->push_discord_activity();
    // The lists as they are now: a synchronous change made meanwhile stays,
    // and its own save (queued behind this one) writes it.
    state.launcher_settings.with([&](files::Settings& stored) {
      settings.music_folders = std::move(stored.music_folders);
      settings.spotify_links = std::move(stored.spotify_links);
      stored = settings;
    });
  }

  if (settings.instant_play) {
    state.services.warm->schedule_instant_warm(ctx, 500);
  } else {
    auto launch = co_await async::acquire(state.launch_gate);
    state.services.warm->stop_instant_game(state);
  }
}

asio::awaitable<void> accept_terms(CommandContext ctx, std::string version) {
  App& state = ctx.state;
  auto turn = co_await settings_write_turn(state);
  files::Settings settings = state.launcher_settings.copy();
  settings.accepted_terms = std::string(text::cut_chars(version, kTermsChars));
  co_await write_settings_file(ctx, settings);
  // Only the terms: anything else changed meanwhile stays.
  state.launcher_settings.with([&](files::Settings& stored) { stored.accepted_terms = settings.accepted_terms; });
}

void register_settings_commands(CommandTable& table) {
  table.add({
      sync_command<&app_info>("app_info", {}),
      sync_command<&app_ready>("app_ready", {}),
      sync_command<&list_jobs>("list_jobs", {}),
      sync_command<&third_party_notices>("third_party_notices", {}),
      async_command<&get_settings>("get_settings", {}),
      async_command<&set_settings>("set_settings", {"settings"}),
      async_command<&accept_terms>("accept_terms", {"version"}),
  });
}

}  // namespace tw::app
