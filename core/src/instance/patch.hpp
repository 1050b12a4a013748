#pragma once
// The instance page's change of an instance's launcher settings: which keys
// it may set and the values each accepts. Applies to a record in memory
// only; the caller reads and writes the record under its lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "instance/meta.hpp"
#include "record/record.hpp"

namespace tw::instance {

// The most characters of an instance's display name, as the page's name
// field and a modpack's title give it.
inline constexpr std::size_t kNameChars = 48;

// A display name as the record keeps it, through the labels' rule
// (`text::label_text`): no control character reaches the record or the
// lists that show it, and no name is longer than `kNameChars`. Blank when
// nothing but control characters and spaces was given.
std::string instance_name_text(std::string_view given);

// What a new instance whose name is blank under instance_name_text is
// refused with, wherever it is made.
inline constexpr std::string_view kNameMissing = "Give the instance a name.";

// A display name from the page, read through `instance_name_text`.
class InstanceName : public std::string {
 public:
  InstanceName() = default;
  explicit InstanceName(std::string text) : std::string(std::move(text)) {}
};

// Every field optional: absent or null leaves the record's value.
struct InstancePatch {
  std::optional<InstanceName> name;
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

// Applies `patch` to `meta`: the name (a blank one is ignored), the
// memory clamped to 1024..32768 MB. An unknown window mode fails with
// "Unknown window mode.", an unknown collector with "Unknown garbage
// collector."; `meta` is then partly changed, so callers drop it.
void apply_instance_patch(InstanceMeta& meta, const InstancePatch& patch);

}  // namespace tw::instance

template <>
struct tw::record::Codec<tw::instance::InstanceName> {
  static void read(Parser& p, tw::instance::InstanceName& out);
  static void write(Writer& w, const tw::instance::InstanceName& v) { encode<std::string>(w, v); }
};
