/*
 * Compares the video settings of two options files and copies chosen ones from one to the other.
 * Files are read into key-to-value maps, and VIDEO_SETTINGS decides which keys count, their order
 * and their labels. Raw values are used for comparing and storing, while video_setting_value
 * supplies the form shown to the player. The instance's own file may be unreadable when comparing
 * or summarising, but a failure to read the other file reaches the caller.
 */
#include "presets/compare.hpp"

#include <system_error>

#include "base/error.hpp"
#include "presets/options.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

namespace {

using OptionsMap = std::map<std::string, std::string>;

OptionsMap map_or_empty(const fs::path& path) {
  try {
    return options_map(read_options_file(path));
  } catch (...) {
    return {};
  }
}

std::optional<std::string> shown(const OptionsMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return video_setting_value(key, it->second);
}

}  // namespace

fs::path check_options_path(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The name must match exactly, including case. fs::status follows symbolic links, so a link with
  // this name passes if it leads to a file and fails if it leads to a folder.
  if (path.filename() != "options.txt" || ec || !fs::exists(status) || fs::is_directory(status))
    throw Error(std::string(kPickOptionsFile));
  return path;
}

SettingsComparison compare_options_files(const fs::path& ours_path, const fs::path& theirs_path,
                                         std::string_view launcher) {
  // If this file cannot be read the map is empty, so each row that appears is "missing-ours".
  const OptionsMap ours = map_or_empty(ours_path);
  const OptionsMap theirs = options_map(read_options_file(theirs_path));
  SettingsComparison out;
  for (const auto& row : VIDEO_SETTINGS) {
    const std::string key(row.key);
    auto a = ours.find(key);
    auto b = theirs.find(key);
    // A setting in neither file gets no row, so the result can be shorter than the table.
    if (a == ours.end() && b == theirs.end()) continue;
    std::string status;
    if (a != ours.end() && b != theirs.end()) {
      // Raw text decides, so "0.5" against "0.50" is "different" even though the numbers are
      // equal.
      status = a->second == b->second ? "same" : "different";
    } else {
      status = a != ours.end() ? "missing-theirs" : "missing-ours";
    }
    out.rows.push_back({key, std::string(row.label), shown(ours, key), shown(theirs, key), std::move(status)});
  }
  if (theirs.contains("graphicsMode") && !theirs.contains("graphicsPreset"))
    out.notes.emplace_back(
        "Their options come from an older Minecraft that used Fast/Fancy/Fabulous graphics; newer versions split "
        "that into separate settings, so it cannot be matched one to one.");
  if (launcher == "Lunar") {
    out.notes.emplace_back(
        "Lunar keeps some settings in its own files (its FPS limiter, Lunar mods and their options). Those are not "
        "in options.txt and cannot be matched.");
  } else if (launcher == "Feather") {
    out.notes.emplace_back("Feather keeps its own mod settings in its own files; only options.txt is compared.");
  }
  out.notes.emplace_back(
      "Mods, shaders, resource packs, window size and the PC's background load also change FPS. Compare with the "
      "same mods and the same window size.");
  return out;
}

std::map<std::string, std::string> options_summary(const fs::path& game_dir) {
  const OptionsMap map = map_or_empty(game_dir / "options.txt");
  std::map<std::string, std::string> out;
  for (const auto& row : VIDEO_SETTINGS)
    if (auto value = shown(map, row.key)) out.emplace(std::string(row.label), std::move(*value));
  return out;
}

ApplyResult copy_video_settings(const fs::path& game_dir, const fs::path& theirs_path,
                                const std::vector<std::string>& keys, std::string_view minecraft) {
  const OptionsMap theirs = options_map(read_options_file(theirs_path));
  const fs::path ours_path = game_dir / "options.txt";
  OptionsFile ours = read_options_or_empty(ours_path);
  // Built from the instance's file as read, before the loop below changes any value in it.
  const OptionForms forms(ours, minecraft);
  ApplyResult result{.preset = "copied", .applied = {}, .skipped = {}};
  for (const auto& key : keys) {
    // May throw after earlier keys were already set, which is harmless to the file on disk: those
    // changes are in memory until the write after the loop. Moving the write into the loop would
    // break that.
    if (!find_video_setting(key)) throw Error(fmt::format("{} is not a video setting the launcher copies", key));
    auto it = theirs.find(key);
    if (it == theirs.end()) {
      // The instance keeps whatever value it had for this key.
      result.skipped.emplace_back(video_setting_label(key), "Not in the other options file");
      continue;
    }
    const std::string value = forms.of(key, it->second);
    set_option(ours, key, value);
    // Reports the converted value that was stored, which may differ in form from the text in the
    // other file.
    result.applied.emplace_back(video_setting_label(key), video_setting_value(key, value));
  }
  write_options_file(ours_path, ours);
  return result;
}

}  // namespace tw::presets
