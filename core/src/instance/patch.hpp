#pragma once
// The instance page's change of an instance's launcher settings: which keys
// it may set and the values each accepts. Applies to a record in memory
// only; the caller reads and writes the record under its lock.

#include <cstdint>
#include <optional>
#include <string>

#include "instance/meta.hpp"
#include "record/record.hpp"

namespace tw::instance {

// Every field optional: absent or null leaves the record's value.
struct InstancePatch {
  std::optional<std::string> name;
  std::optional<std::uint32_t> memory_mb;
  std::optional<bool> app_cds;
  std::optional<bool> tarnwick_client;
  std::optional<std::string> window_mode;
  std::optional<bool> fast_java;
  std::optional<std::string> gc;
  std::optional<bool> fps_boost;
};
TW_RECORD(InstancePatch, TW_OPT(name), TW_OPT(memory_mb), TW_OPT(app_cds), TW_OPT(tarnwick_client),
          TW_OPT(window_mode), TW_OPT(fast_java), TW_OPT(gc), TW_OPT(fps_boost))

// Applies `patch` to `meta`: the name trimmed (a blank name is ignored), the
// memory clamped to 1024..32768 MB. An unknown window mode fails with
// "Unknown window mode.", an unknown collector with "Unknown garbage
// collector."; `meta` is then partly changed, so callers drop it.
void apply_instance_patch(InstanceMeta& meta, const InstancePatch& patch);

}  // namespace tw::instance
