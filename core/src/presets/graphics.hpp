#pragma once
// The four graphics presets: fixed video settings written into an instance's
// `options.txt` in one step, with a few of Sodium's own settings when that
// mod is installed, and the test of which preset a file still matches.
// Blocking; callers run them on the blocking pool.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/record.hpp"

namespace tw::presets {

// What a preset or a video-settings copy did: (label, display value) pairs
// set and (label, reason) pairs left alone.
struct ApplyResult {
  std::string preset;
  std::vector<std::pair<std::string, std::string>> applied;
  std::vector<std::pair<std::string, std::string>> skipped;

  bool operator==(const ApplyResult&) const = default;
};
TW_RECORD(ApplyResult, TW_REQ(preset), TW_REQ(applied), TW_REQ(skipped));

using OptionPair = std::pair<std::string_view, std::string_view>;

// In the order they are tried when a file is matched.
inline constexpr std::array<std::string_view, 4> kGraphicsPresets{"lowend", "competitive", "balanced", "pretty"};

// The preset's pairs in writing order, `graphicsPreset` first; none for a
// name that is not one of the four (matched exactly).
std::optional<std::vector<OptionPair>> preset_options(std::string_view name);

struct SodiumSetting {
  std::string_view group;
  std::string_view key;
};
// Each set to true, except `improved_fluid_shaping`, which only "pretty" turns on.
inline constexpr std::array<SodiumSetting, 5> SODIUM_SETTINGS{{
    {"performance", "use_entity_culling"},
    {"performance", "use_fog_occlusion"},
    {"performance", "use_block_face_culling"},
    {"performance", "animate_only_visible_textures"},
    {"quality", "improved_fluid_shaping"},
}};

// Writes preset `name` into `game_dir`'s options.txt (smooth lighting and
// clouds in the forms the instance's game reads, as OptionForms gives them
// for the file and `minecraft`, the instance's game version) and, when a
// Sodium jar is in `mods`, into config/sodium-options.json. Fails with
// "unknown preset {name}" before touching a file; an options.txt or a
// sodium-options.json that exists but cannot be read is an error and is not
// written over. A sodium-options.json beyond what Sodium writes (in bytes,
// values or depth) is left as it is with a note.
ApplyResult apply_graphics_preset(const std::filesystem::path& game_dir, std::string_view name,
                                  std::string_view minecraft = {});

// The first preset whose every pair `game_dir`'s options.txt holds exactly,
// in the file's own forms (the last line of a key counts); none when none
// matches or the file cannot be read.
std::optional<std::string> detect_graphics_preset(const std::filesystem::path& game_dir);

}  // namespace tw::presets
