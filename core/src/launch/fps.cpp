/*
 * Turns the JSON file left by an FPS test into an `FpsResult`. Small helpers look up one key each
 * and check its type before converting, so a bad value costs only its own field. The preset and
 * the options summary come from the instance afterwards, and a failure there leaves just that
 * field empty.
 */
#include "launch/fps.hpp"

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "platform/file_tree.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"

namespace tw::launch {

namespace {

using nlohmann::json;

using record::member;

double as_double(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

// Clamped to 0..4294967295, the fraction dropped.
std::uint32_t as_u32(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_number()) return 0;
  // Clamping comes before the cast because converting a double outside the target's range is
  // undefined: -3 becomes 0, 143.9 becomes 143 and 5e9 becomes 4294967295.
  const double d = std::clamp(v->get<double>(), 0.0, 4294967295.0);
  return static_cast<std::uint32_t>(d);
}

bool as_bool(const json& obj, const char* key, bool fallback) {
  const json* v = member(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::string as_text(const json& obj, const char* key, const std::string& fallback) {
  const json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace

std::optional<instance::FpsResult> read_fps_bench(const std::filesystem::path& instance_dir,
                                                  const instance::InstanceMeta& meta, GameReadings& readings,
                                                  const Clock& clock) {
  json doc;
  try {
    doc = record::parse_json(platform::read_regular_file(instance_dir / kFpsBenchFile), {.positions = false});
  } catch (...) {
    return std::nullopt;
  }
  // Valid JSON of another shape, such as an array, counts as an object without keys, so a result
  // still comes back, filled with defaults.
  if (!doc.is_object()) doc = json::object();

  instance::FpsResult r;
  const json* finished = member(doc, "finished_ms");
  // Only an unsigned integer is taken as the finish time; a negative or fractional number gives
  // way to the current time.
  r.at_ms = finished && finished->is_number_unsigned() ? finished->get<std::uint64_t>()
                                                       : static_cast<std::uint64_t>(clock.unix_ms());
  r.avg = as_double(doc, "avg");
  r.median = as_double(doc, "median");
  r.low5 = as_u32(doc, "low5");
  r.min = as_u32(doc, "min");
  r.max = as_u32(doc, "max");
  // Unsuitable entries are skipped, not replaced by 0, so the list can be shorter than the file's:
  // [60, -1, 58.5, 61] keeps 60 and 61.
  if (const json* samples = member(doc, "samples"); samples && samples->is_array())
    for (const auto& s : *samples)
      if (s.is_number_unsigned()) r.samples.push_back(static_cast<std::uint32_t>(s.get<std::uint64_t>()));
  r.render_distance = as_u32(doc, "render_distance");
  r.window = fmt::format("{}x{}", as_u32(doc, "window_width"), as_u32(doc, "window_height"));
  r.fullscreen = as_bool(doc, "fullscreen", false);
  r.mods = as_u32(doc, "mods");
  r.minecraft = as_text(doc, "minecraft", meta.minecraft);
  r.java = as_text(doc, "java", "");
  r.hud = as_bool(doc, "hud", true);
  try {
    r.preset = readings.detect_graphics_preset(instance_dir);
  } catch (...) {
    r.preset.reset();
  }
  try {
    r.settings = readings.options_summary(instance_dir);
  } catch (...) {
    r.settings.clear();
  }
  return r;
}

}  // namespace tw::launch
