#include "presets/graphics.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "platform/file_tree.hpp"
#include "presets/options.hpp"
#include "record/json_value.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCustom = "\"custom\"";

// The rows every preset sets, then one column per preset in the order of
// `kGraphicsPresets`; an empty value leaves the key as the file has it.
struct PresetRow {
  std::string_view key;
  std::array<std::string_view, 4> values;
};
constexpr std::array<PresetRow, 14> kPresetRows{{
    {"renderDistance", {"6", "8", "12", "20"}},
    {"simulationDistance", {"5", "6", "10", "12"}},
    {"particles", {"2", "2", "1", "0"}},
    {"renderClouds", {"\"false\"", "\"false\"", "\"fast\"", "\"true\""}},
    {"cloudRange", {"", "", "", "192"}},
    {"entityShadows", {"false", "false", "true", "true"}},
    {"biomeBlendRadius", {"0", "0", "2", "5"}},
    {"mipmapLevels", {"0", "2", "4", "4"}},
    {"cutoutLeaves", {"false", "false", "true", "true"}},
    {"improvedTransparency", {"false", "false", "false", "true"}},
    {"weatherRadius", {"5", "5", "10", "10"}},
    {"ao", {"false", "false", "true", "true"}},
    {"vignette", {"false", "false", "true", "true"}},
    {"entityDistanceScaling", {"0.5", "", "", ""}},
}};

bool sodium_installed(const fs::path& game_dir) {
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_directory(game_dir / "mods");
  } catch (const Error&) {
    return false;
  }
  for (const auto& e : entries) {
    const std::string name = text::to_lower(text::path_text(e.name));
    if (name.starts_with("sodium-fabric") && name.ends_with(".jar")) return true;
  }
  return false;
}

// Far above Sodium's own file (a kilobyte or two): a pack's file of millions
// of empty objects is neither taken in nor written back.
constexpr std::uint64_t kMaxSodiumBytes = 1024 * 1024;
// Sodium writes two levels (the file's object and its groups). The pretty
// form indents every level, so a deep file inside the other bounds would
// come back at some depth squared bytes: one deeper than this is left alone,
// and one within it comes back at a few times its size.
constexpr int kMaxSodiumDepth = 4;

// The deepest nesting of objects and arrays in the bytes, strings passed
// over; a file that is not JSON gives some count, which only decides
// whether it is left alone.
int nesting_depth(std::string_view bytes) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}
constexpr std::string_view kSodiumTooLarge = "Its settings file is too large to change; it was left as it is";

// Sodium's file as an object to change. A file that is not there, is not
// UTF-8 JSON or holds no object starts empty (Sodium rewrites such a file
// with its defaults itself); one that exists but cannot be read is an error,
// so a passing fault never costs the player's Sodium settings. None for a
// file beyond the bounds (bytes, values, depth), which is left as it is.
std::optional<nlohmann::json> read_sodium_options(const fs::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_regular_file(path, kMaxSodiumBytes);
  } catch (Error& e) {
    if (e.kind() == ErrorKind::io && e.sys_errno() == ENOENT) return nlohmann::json::object();
    if (e.kind() == ErrorKind::io && e.sys_errno() == EFBIG) return std::nullopt;
    e.add_context(fmt::format("read {}", text::path_text(path)));
    throw;
  }
  if (nesting_depth(bytes) > kMaxSodiumDepth) return std::nullopt;
  nlohmann::json doc;
  try {
    doc = record::parse_json(bytes, {.max_items = record::kForeignMaxItems});
  } catch (const record::TooManyValues&) {
    return std::nullopt;
  } catch (const Error&) {
    return nlohmann::json::object();
  }
  return doc.is_object() ? doc : nlohmann::json::object();
}

}  // namespace

std::optional<std::vector<OptionPair>> preset_options(std::string_view name) {
  std::size_t column = kGraphicsPresets.size();
  for (std::size_t i = 0; i < kGraphicsPresets.size(); ++i)
    if (kGraphicsPresets[i] == name) column = i;
  if (column == kGraphicsPresets.size()) return std::nullopt;
  std::vector<OptionPair> out{{"graphicsPreset", kCustom}};
  for (const auto& row : kPresetRows)
    if (!row.values[column].empty()) out.emplace_back(row.key, row.values[column]);
  return out;
}

ApplyResult apply_graphics_preset(const fs::path& game_dir, std::string_view name, std::string_view minecraft) {
  const auto pairs = preset_options(name);
  if (!pairs) throw Error(fmt::format("unknown preset {}", name));
  ApplyResult result{.preset = std::string(name), .applied = {}, .skipped = {}};

  const fs::path options_path = game_dir / "options.txt";
  OptionsFile options = read_options_or_empty(options_path);
  // In the forms the instance's game reads, as a settings copy writes them.
  const OptionForms forms(options, minecraft);
  for (const auto& [key, preset_value] : *pairs) {
    const std::string value = forms.of(key, preset_value);
    set_option(options, key, value);
    if (key != "graphicsPreset") result.applied.emplace_back(video_setting_label(key), video_setting_value(key, value));
  }
  write_options_file(options_path, options);
  result.skipped.emplace_back("Max framerate and VSync", "Kept as you set them");

  if (!sodium_installed(game_dir)) {
    result.skipped.emplace_back("Sodium options", "Sodium is not installed in this instance");
    return result;
  }
  const fs::path config = game_dir / "config";
  const fs::path sodium_path = config / "sodium-options.json";
  std::optional<nlohmann::json> read = read_sodium_options(sodium_path);
  if (!read) {
    result.skipped.emplace_back("Sodium options", kSodiumTooLarge);
    return result;
  }
  nlohmann::json& sodium = *read;
  for (const auto& s : SODIUM_SETTINGS) {
    const std::string group(s.group);
    if (!sodium.contains(group) || !sodium[group].is_object()) sodium[group] = nlohmann::json::object();
    const bool on = s.key != "improved_fluid_shaping" || name == "pretty";
    std::string shown(s.key);
    for (char& c : shown)
      if (c == '_') c = ' ';
    result.applied.emplace_back(fmt::format("Sodium: {}", shown), on ? "On" : "Off");
    sodium[group][std::string(s.key)] = on;
  }
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) throw sys_error(ec.value());
  files::write_atomic(sodium_path, record::to_text(sodium, record::Style::pretty));
  return result;
}

std::optional<std::string> detect_graphics_preset(const fs::path& game_dir) {
  OptionsFile file;
  try {
    file = read_options_file(game_dir / "options.txt");
  } catch (...) {
    return std::nullopt;
  }
  // A preset applied to an older game's file wrote its values in that file's form.
  const OptionForms forms(file);
  const std::map<std::string, std::string> map = options_map(std::move(file));
  for (std::string_view name : kGraphicsPresets) {
    bool all = true;
    const auto pairs = preset_options(name);
    for (const auto& [key, value] : *pairs) {
      auto it = map.find(std::string(key));
      if (it == map.end() || it->second != forms.of(key, value)) {
        all = false;
        break;
      }
    }
    if (all) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace tw::presets
