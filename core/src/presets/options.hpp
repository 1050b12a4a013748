#pragma once
// The game's `options.txt` as the launcher holds it: ordered key and value
// pairs, one line each with a colon between them. Only the keys a caller
// names are interpreted; every other line is kept as it is and written back
// in its place. Also the window mode a launch writes into the file.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::presets {

struct OptionsFile {
  // In line order; a key on several lines gives several pairs.
  std::vector<std::pair<std::string, std::string>> pairs;

  bool operator==(const OptionsFile&) const = default;
};

// Splits at the first colon of each line; lines without one are dropped and
// CRLF reads as LF. Fails with "read {path}" over the system's or the
// decoder's message (the text must be UTF-8). Only a regular file is read.
OptionsFile read_options_file(const std::filesystem::path& path);

// "key:value\n" per pair through the atomic write.
void write_options_file(const std::filesystem::path& path, const OptionsFile& options);

// Replaces the value of the first pair with `key`, else appends the pair.
void set_option(OptionsFile& options, std::string_view key, std::string_view value);

// Key to value; where a key stands on several lines, the last one counts.
std::map<std::string, std::string> options_map(OptionsFile options);

// Writes `fullscreen` for the window mode ("fullscreen" and "borderless"
// true, any other false) and, on a version that does not begin with "1.",
// `exclusiveFullscreen` (true for "fullscreen", false for "borderless") into
// `game_dir`'s `options.txt`. A missing file starts empty; one that exists
// but cannot be read is an error and is left as it is.
void set_fullscreen_option(const std::filesystem::path& game_dir, std::string_view window_mode,
                           std::string_view game_version);

}  // namespace tw::presets
