/*
 * Turns the entries of the instances folder into a sorted list of records: folders, and links that
 * lead to folders, have their record read, and the rest is skipped. A thrown `Error` only shortens
 * the list, down to an empty one when the folder itself cannot be listed.
 */
#include "instance/listing.hpp"

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

namespace {

// An instance not yet played counts by its creation: created at 500, it comes before one created
// at 100 and last played at 400.
std::uint64_t time_key(const InstanceMeta& m) { return m.last_played_ms.value_or(m.created_ms); }

}  // namespace

std::vector<InstanceMeta> load_instances(const fs::path& data_root) {
  std::vector<InstanceMeta> out;
  const fs::path folder = files::instances_dir(data_root);
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(folder);
  } catch (const Error&) {
    return out;
  }
  for (const auto& entry : entries) {
    const fs::path path = folder / entry.name;
    // An instance folder may be a link to a folder elsewhere.
    std::error_code type_ec;
    // With `type_ec` given, a link whose target is gone yields false here instead of throwing and
    // ending the whole listing.
    const bool is_folder = entry.kind == platform::NodeKind::directory ||
                           (entry.kind == platform::NodeKind::link && fs::is_directory(path, type_ec));
    if (!is_folder) continue;
    try {
      out.push_back(read_instance_meta(path));
    } catch (const Error&) {
      // A folder without a readable record is not an instance.
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const InstanceMeta& a, const InstanceMeta& b) {
    return time_key(a) > time_key(b);
  });
  return out;
}

}  // namespace tw::instance
