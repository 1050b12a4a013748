#pragma once
// The options.txt files an instance's settings can be compared with: the
// launcher's other instances, then other launchers' folders on this PC.
// Only reads; never fails.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::presets {

struct SettingsSource {
  std::string label;
  std::string launcher;  // "Instance", or the other launcher's name
  std::string path;      // of the options.txt, as text (U+FFFD for bytes that are not UTF-8)

  bool operator==(const SettingsSource&) const = default;
};
TW_RECORD(SettingsSource, TW_REQ(label), TW_REQ(launcher), TW_REQ(path));

// Every other instance with an options.txt file, newest first, then every
// other launcher's folder holding one, in the order they are found.
std::vector<SettingsSource> settings_sources(const std::filesystem::path& data_root, std::string_view id);

}  // namespace tw::presets
