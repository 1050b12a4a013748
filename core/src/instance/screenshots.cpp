/*
 * Collects screenshots by walking the instances folder, reading each instance's record for its id
 * and name, then listing its `screenshots` folder. Failures in listing, reading a record or
 * examining a file are swallowed where they occur, so one broken instance or file does not cost
 * the others their place.
 */
#include "instance/screenshots.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

// Compares in lower case, so "Shot.PNG" matches as well as "shot.png".
bool is_screenshot_name(std::string_view name) {
  const std::string lower = text::to_lower(name);
  for (std::string_view ext : {".png", ".jpg", ".jpeg"})
    if (std::string_view(lower).ends_with(ext)) return true;
  return false;
}

std::vector<platform::DirEntry> listing_or_nothing(const fs::path& dir) {
  try {
    return platform::list_readable_entries(dir);
  } catch (...) {
    return {};
  }
}

// The record comes first: a stray file or a folder without a readable record ends here, even if it
// has a `screenshots` folder.
void add_instance_shots(const fs::path& folder, std::vector<Screenshot>& out) {
  InstanceMeta meta;
  try {
    meta = read_instance_meta(folder);
  } catch (...) {
    return;
  }
  const fs::path shots = folder / "screenshots";
  for (const auto& entry : listing_or_nothing(shots)) {
    std::string name = text::lossy_utf8(entry.name.native());
    if (!is_screenshot_name(name)) continue;
    // Built from the name as listed, not from the text form above, whose replaced characters could
    // point to a file that does not exist.
    const fs::path path = shots / entry.name;
    platform::FileStat stat;
    try {
      // Links are followed, so the time and size shown are those of the target.
      stat = platform::stat_following_links(path);
    } catch (...) {
      continue;  // gone or unreadable since the listing
    }
    out.push_back({meta.id, meta.name, std::move(name), text::path_text(path), stat.mtime_ms, stat.size});
  }
}

}  // namespace

std::vector<Screenshot> list_screenshots(const fs::path& data_root) {
  std::vector<Screenshot> out;
  const fs::path instances = files::instances_dir(data_root);
  for (const auto& entry : listing_or_nothing(instances)) add_instance_shots(instances / entry.name, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const Screenshot& a, const Screenshot& b) { return a.modified_ms > b.modified_ms; });
  return out;
}

}  // namespace tw::instance
