#pragma once
// The launcher's own preferences, kept as `settings.json` in the data
// directory: the record, its defaults, and the only two ways it meets the
// disk. Checking and correcting values belongs to the settings commands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::files {

struct SpotifyLink {
  std::string kind;
  std::string id;
  std::string title;
  std::optional<std::string> image;

  bool operator==(const SpotifyLink&) const = default;
};
TW_RECORD(SpotifyLink, TW_REQ(kind), TW_REQ(id), TW_REQ(title), TW_OPT(image))

// The member initialisers are the defaults, for the file reader, the command
// argument reader and the first start alike.
struct Settings {
  std::string offline_name = "Player";
  std::uint32_t default_memory_mb = 4096;
  std::string theme = "system";
  bool check_updates = true;
  std::string update_repo;
  std::string update_channel = "stable";
  bool minimize_on_play = true;
  std::string accepted_terms;
  bool discord_status = true;
  bool discord_show_server = true;
  bool instant_play = false;
  bool instant_play_checked = false;
  std::vector<std::string> music_folders;
  std::vector<SpotifyLink> spotify_links;

  bool operator==(const Settings&) const = default;
};

#define TW_SETTINGS_DEF(m) TW_DEF(m, Self{}.m)
TW_RECORD(Settings, TW_SETTINGS_DEF(offline_name), TW_SETTINGS_DEF(default_memory_mb),
          TW_SETTINGS_DEF(theme), TW_SETTINGS_DEF(check_updates), TW_SETTINGS_DEF(update_repo),
          TW_SETTINGS_DEF(update_channel), TW_SETTINGS_DEF(minimize_on_play),
          TW_SETTINGS_DEF(accepted_terms), TW_SETTINGS_DEF(discord_status),
          TW_SETTINGS_DEF(discord_show_server), TW_SETTINGS_DEF(instant_play),
          TW_SETTINGS_DEF(instant_play_checked), TW_SETTINGS_DEF(music_folders),
          TW_SETTINGS_DEF(spotify_links))
#undef TW_SETTINGS_DEF

inline Settings default_settings() { return Settings{}; }

// `settings.json` in `data_dir`, or the defaults as a whole when it is
// missing, unreadable or not a valid document; never fails. A file that is
// there but unusable is first moved aside to `settings.json.bad` (replacing
// an older one) and the fault is reported as one line on standard error, so
// the save that follows cannot silently destroy the user's lists.
Settings load_settings(const std::filesystem::path& data_dir);

// Writes `settings` in the pretty form (no final line break) to
// `settings.json`, creating `data_dir` when missing. Saves in this process
// take turns. Errors are the folder's system error or `write_atomic`'s.
void save_settings(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace tw::files
