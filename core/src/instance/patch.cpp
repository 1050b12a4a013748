/*
 * Cleans display names and copies the given settings of a patch into a record in memory. The name
 * is cleaned while the patch is decoded, so by the time the patch is applied only blankness is
 * left to test.
 */
#include "instance/patch.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/label.hpp"

namespace tw::instance {

std::string instance_name_text(std::string_view given) { return text::label_text(given, kNameChars); }

void apply_instance_patch(InstanceMeta& meta, const InstancePatch& patch) {
  if (patch.name && !patch.name->empty()) meta.name = *patch.name;
  if (patch.window_mode) {
    const std::string& mode = *patch.window_mode;
    if (mode != "windowed" && mode != "fullscreen" && mode != "borderless") throw Error("Unknown window mode.");
    meta.window_mode = mode;
  }
  // Out-of-range sizes are moved to the nearest limit, not refused: 512 becomes 1024 and 40000
  // becomes 32768.
  if (patch.memory_mb) meta.memory_mb = std::clamp<std::uint32_t>(*patch.memory_mb, 1024, 32768);
  if (patch.app_cds) meta.app_cds = *patch.app_cds;
  if (patch.tarnwick_client) meta.tarnwick_client = *patch.tarnwick_client;
  if (patch.fps_boost) meta.fps_boost = *patch.fps_boost;
  if (patch.fast_java) meta.fast_java = *patch.fast_java;
  if (patch.gc) {
    const std::string& gc = *patch.gc;
    // A new record's empty `gc` is not among the accepted values, so a patch cannot set it back to
    // empty.
    if (gc != "g1" && gc != "zgc" && gc != "auto") throw Error("Unknown garbage collector.");
    meta.gc = gc;
  }
}

}  // namespace tw::instance

// Decodes as a plain string first, then cleans it; an `InstanceName` built directly from a string
// skips this cleaning.
void tw::record::Codec<tw::instance::InstanceName>::read(Parser& p, tw::instance::InstanceName& out) {
  std::string text;
  decode(p, text);
  out = tw::instance::InstanceName(tw::instance::instance_name_text(text));
}
