#pragma once
// An instance's video settings beside another `options.txt`, the chosen
// ones copied over, and the labelled summary an FPS result keeps. Only the
// keys of `VIDEO_SETTINGS` are looked at. Blocking.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/graphics.hpp"
#include "record/record.hpp"

namespace tw::presets {

struct ComparisonRow {
  std::string key;
  std::string label;
  std::optional<std::string> ours;  // display form; none when the file lacks the key
  std::optional<std::string> theirs;
  std::string status;  // "same", "different", "missing-ours", "missing-theirs"

  bool operator==(const ComparisonRow&) const = default;
};
TW_RECORD(ComparisonRow, TW_REQ(key), TW_REQ(label), TW_REQ(ours), TW_REQ(theirs), TW_REQ(status));

struct SettingsComparison {
  std::vector<ComparisonRow> rows;
  std::vector<std::string> notes;

  bool operator==(const SettingsComparison&) const = default;
};
TW_RECORD(SettingsComparison, TW_REQ(rows), TW_REQ(notes));

inline constexpr std::string_view kPickOptionsFile = "Pick an options.txt file.";

// `path` when it names an existing file called exactly "options.txt"; else
// fails with "Pick an options.txt file.".
std::filesystem::path check_options_path(const std::filesystem::path& path);

// Rows in table order for every key either file holds, compared by raw
// value, and the notes on what the comparison cannot see. An instance file
// that cannot be read counts as empty; the other file must read.
SettingsComparison compare_options_files(const std::filesystem::path& ours_path,
                                         const std::filesystem::path& theirs_path, std::string_view launcher);

// Label -> display value of `game_dir`'s video settings; empty when the
// file cannot be read. Never fails.
std::map<std::string, std::string> options_summary(const std::filesystem::path& game_dir);

// Sets each of `keys` (in order) to the other file's value. A key that is
// not a video setting fails the whole copy before anything is written; a
// key the other file lacks is skipped. Values go in the forms the
// instance's game reads (OptionForms of its file and `minecraft`, its game
// version). The instance's file is written back also when nothing was
// copied.
ApplyResult copy_video_settings(const std::filesystem::path& game_dir, const std::filesystem::path& theirs_path,
                                const std::vector<std::string>& keys, std::string_view minecraft = {});

}  // namespace tw::presets
