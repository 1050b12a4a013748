#include "instance/duplicate.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/copy_dir.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

// The record too: the copy gets its own once the files are in, and until
// then its folder must not read as an instance (the source's, at that), so a
// copy killed half-way is known as unfinished at the next start.
bool left_out(std::string_view name) {
  return name == "logs" || name == ".tarnwick" || name == ".cache" || name == "crash-reports" ||
         name.ends_with(".part") || name == kMetaFile || name == files::kUnfinishedMarker;
}

}  // namespace

void copy_instance_folder(const fs::path& source, const fs::path& target) {
  platform::create_directories(target);
  for (const auto& entry : platform::list_readable_entries(source)) {
    if (left_out(text::lossy_utf8(entry.name.native()))) continue;
    const fs::path from = source / entry.name;
    const fs::path to = target / entry.name;
    if (entry.kind == platform::NodeKind::directory) {
      // FIFOs, devices and sockets are never opened, at any depth.
      files::copy_dir_recursive(from, to, files::SpecialFiles::skip);
    } else if (entry.kind == platform::NodeKind::file) {
      tw::context("copy " + text::path_text(from), [&] { platform::copy_regular_file(from, to); });
    }
    // Links are neither followed nor copied; FIFOs and devices never opened.
  }
}

std::string duplicate_instance(const fs::path& data_root, std::string_view id, const Clock& clock) {
  InstanceMeta meta = read_instance_meta(files::instance_dir(data_root, id));
  const std::string name = fmt::format("{} copy", meta.name);
  const std::string new_id = files::reserve_instance_dir(data_root, name);
  const fs::path target = files::instance_dir(data_root, new_id);
  try {
    copy_instance_folder(files::instance_dir(data_root, id), target);
    meta.id = new_id;
    meta.name = name;
    const std::int64_t now = clock.unix_ms();
    meta.created_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    meta.last_played_ms.reset();
    meta.last_launch.reset();
    meta.playtime_ms = 0;
    meta.mods_backups.clear();
    meta.last_crash.reset();
    meta.favorite = false;
    write_instance_meta(target, meta);
    files::finish_instance_dir(target);
  } catch (...) {
    // Only this call made the folder, so nothing of anyone else's goes.
    platform::remove_tree(target);
    throw;
  }
  return new_id;
}

}  // namespace tw::instance
