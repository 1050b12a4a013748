/*
 * Works out the name a content file should have when on or off and renames it to that under the
 * instance's record lock, turning the rename failures a user can act on into messages of their
 * own.
 */
#include "content/switch.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "base/error.hpp"
#include "content/content_files.hpp"
#include "platform/fs.hpp"

namespace tw::content {

namespace fs = std::filesystem;

std::string set_content_file_enabled(instance::RecordLocks& locks, std::string_view id, const fs::path& instance_dir,
                                     instance::ContentKind kind, std::string_view file_name, bool enabled,
                                     WhenTaken when_taken) {
  const std::string base(base_name(file_name));
  content::check_file_name(base);
  std::string wanted = enabled ? base : base + std::string(content::kDisabledSuffix);
  // Returns before the lock is taken, so a file already in the wanted state costs no wait.
  if (wanted == file_name) return wanted;
  const fs::path folder = instance_dir / content::kind_folder(kind);
  auto held = locks.lock(id);
  try {
    if (when_taken == WhenTaken::replace) {
      platform::rename_replace(folder / std::string(file_name), folder / wanted);
    } else {
      // The rename itself reports a taken name as EEXIST, so no separate look beforehand can go
      // stale.
      platform::rename_no_replace(folder / std::string(file_name), folder / wanted);
    }
  } catch (Error& e) {
    if (when_taken == WhenTaken::refuse && e.sys_errno() == EEXIST)
      throw make_error(kBothNames, base, base + std::string(content::kDisabledSuffix));
    if (e.sys_errno() == EBUSY) throw make_error(kCannotMove, file_name);
    e.add_context(fmt::format("rename {}", file_name));
    throw;
  }
  return wanted;
}

}  // namespace tw::content
