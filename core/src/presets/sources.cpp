#include "presets/sources.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "importers/other_launchers.hpp"
#include "instance/listing.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

std::vector<SettingsSource> settings_sources(const fs::path& data_root, std::string_view id) {
  std::vector<SettingsSource> out;
  for (const auto& meta : instance::load_instances(data_root)) {
    if (meta.id == id) continue;
    const fs::path file = files::instance_dir(data_root, meta.id) / "options.txt";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    out.push_back({meta.name, "Instance", text::path_text(file)});
  }
  for (const auto& found : importers::find_other_launchers()) {
    if (!found.has_options) continue;
    fs::path game(found.path);
    // A Lunar entry names its profile, but a profile without settings of its
    // own plays in the global game folder, where its options.txt was found.
    if (found.launcher == "Lunar") game = importers::lunar_profile_dirs(game).game;
    out.push_back({fmt::format("{}: {}", found.launcher, found.name), found.launcher,
                   text::path_text(game / "options.txt")});
  }
  return out;
}

}  // namespace tw::presets
