#pragma once
// The game's `options.txt` as the launcher holds it: ordered key and value
// pairs, one line each with a colon between them. Only the keys a caller
// names are interpreted; every other line is kept as it is and written back
// in its place. Also the window mode a launch writes into the file, and the
// table of video settings with the labels and forms the player sees.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::presets {

struct OptionsFile {
  // In line order, in the file's own bytes: a byte that is not UTF-8 stays
  // as it was, so a line written back keeps every byte it had. A key on
  // several lines gives several pairs; the game reads the last of them.
  std::vector<std::pair<std::string, std::string>> pairs;

  bool operator==(const OptionsFile&) const = default;
};

// Far above any file the game writes (a few hundred lines, some kilobytes),
// so a pack's file of millions of empty settings costs no more than this to
// refuse.
inline constexpr std::uint64_t kMaxOptionsBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxOptionPairs = 262144;

// Splits at the first colon of each line; lines without one are dropped.
// A line ends as the game ends one: at LF, CR or CR LF. A byte that is not
// UTF-8 is no error (the game reads it as U+FFFD). Fails with "read {path}"
// over the system's message, and with "{path} is larger than 4 MiB, more
// than any game writes; the launcher leaves it alone." or "{path} holds more
// than 262144 settings, more than any game writes; the launcher leaves it
// alone." past the bounds. Only a regular file is read.
OptionsFile read_options_file(const std::filesystem::path& path);

// "key:value\n" per pair through the atomic write.
void write_options_file(const std::filesystem::path& path, const OptionsFile& options);

// Replaces the value of the last pair with `key` (the line the game reads;
// keys compared as the game reads them), else appends the pair.
void set_option(OptionsFile& options, std::string_view key, std::string_view value);

// set_option of each change in order, in one pass: copying a whole file
// costs its length, not its length times the other's.
void set_options(OptionsFile& options, const std::vector<std::pair<std::string, std::string>>& changes);

// The forms a target file stores its values in, so a copy or a preset
// writes what the target's game reads: smooth lighting ("ao") is a number
// in older games (0 off, 1 and 2 on) and true or false in newer ones; the
// cloud mode ("renderClouds") is bare in older games (true, false, fast)
// and quoted in newer ones ("\"fast\""), and an older game ignores a quoted
// one. Both changed with 1.19. Taken from the target's own line (its last),
// else from `minecraft`, the target's game version; with neither, and for
// every other key, a value is written as it is.
class OptionForms {
 public:
  explicit OptionForms(const OptionsFile& target, std::string_view minecraft = {});
  std::string of(std::string_view key, std::string_view value) const;

 private:
  std::optional<bool> ao_numbers_;
  std::optional<bool> bare_clouds_;
};

// Key to value as the game reads them: a byte that is not UTF-8 replaced
// by U+FFFD, and where a key stands on several lines, the last one counts.
std::map<std::string, std::string> options_map(OptionsFile options);

// Whether something is at `path` (a link counts, even a dangling one). Only
// "nothing there" is false; any other failure to look fails with
// "read {path}" over the system's message, so a change never writes over
// settings it could not read.
bool options_file_exists(const std::filesystem::path& path);

// The file at `path`, or an empty one when nothing is there. Any other
// failure to look at it or read it is the read's error, so a change never
// writes over settings it could not read.
OptionsFile read_options_or_empty(const std::filesystem::path& path);

// Sets `fullscreen` for the window mode ("fullscreen" and "borderless" true,
// any other false) and, on a version that does not begin with "1.",
// `exclusiveFullscreen` (true for "fullscreen", false for "borderless").
void set_window_mode(OptionsFile& options, std::string_view window_mode, std::string_view game_version);

// set_window_mode on `game_dir`'s `options.txt`. A missing file starts
// empty; one that exists but cannot be read is an error and is left as it
// is.
void set_fullscreen_option(const std::filesystem::path& game_dir, std::string_view window_mode,
                           std::string_view game_version);

// An option that holds a JSON list of texts (`value` as the file has it);
// anything else fails with "options.txt: {key} is not a list" over the
// parser's message.
std::vector<std::string> options_txt_error(std::string_view value, std::string_view key);

enum class VideoForm { plain, chunks, on_off, cloud_mode, particle_level, frame_limit };

struct VideoSetting {
  std::string_view key;  // matched whole and case-sensitively
  std::string_view label;
  VideoForm form;
};

// The video settings the launcher shows, compares and copies, in the order
// a comparison lists them.
inline constexpr std::array<VideoSetting, 21> VIDEO_SETTINGS{{
    {"renderDistance", "Render distance", VideoForm::chunks},
    {"simulationDistance", "Simulation distance", VideoForm::chunks},
    {"graphicsPreset", "Graphics preset", VideoForm::plain},
    {"particles", "Particles", VideoForm::particle_level},
    {"renderClouds", "Clouds", VideoForm::cloud_mode},
    {"cloudRange", "Cloud distance", VideoForm::chunks},
    {"entityShadows", "Entity shadows", VideoForm::on_off},
    {"biomeBlendRadius", "Biome blend", VideoForm::plain},
    {"mipmapLevels", "Mipmap levels", VideoForm::plain},
    {"cutoutLeaves", "See-through leaves", VideoForm::on_off},
    {"improvedTransparency", "Improved transparency", VideoForm::on_off},
    {"weatherRadius", "Weather radius", VideoForm::plain},
    {"ao", "Smooth lighting", VideoForm::on_off},
    {"vignette", "Vignette", VideoForm::on_off},
    {"entityDistanceScaling", "Entity distance", VideoForm::plain},
    {"textureFiltering", "Texture filtering", VideoForm::plain},
    {"maxFps", "Max framerate", VideoForm::frame_limit},
    {"enableVsync", "VSync", VideoForm::on_off},
    {"fullscreen", "Fullscreen", VideoForm::on_off},
    {"guiScale", "GUI scale", VideoForm::plain},
    {"fov", "FOV (raw value)", VideoForm::plain},
}};

// The row of `key`, or none.
const VideoSetting* find_video_setting(std::string_view key);

// The row's label, or the key itself.
std::string video_setting_label(std::string_view key);

// The raw value in the row's display form ("12 chunks", "On", "Fast",
// "Unlimited"); on and off read true, or a number other than 0 as an older
// game's smooth lighting level, as "On". For a key without a row the value
// without its quotes.
std::string video_setting_value(std::string_view key, std::string_view raw_value);

}  // namespace tw::presets
