/*
 * Compares the cached launch class with the embedded bytes on each call and rewrites it only when
 * they differ.
 */
#include "launch/launch_class.hpp"

#include <string>

#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

fs::path place_launch_class(const fs::path& data_root) {
  const fs::path folder = files::cache_dir(data_root) / "launch-class";
  // The subfolders mirror the package name, since Java looks for them below the returned folder.
  const fs::path file = folder / "tarnwick" / "launch" / "ArgFileMain.class";
  const std::string_view bytes = launch_class_bytes();
  std::string held;
  try {
    // The extra byte keeps a longer file with the same beginning from comparing equal.
    held = platform::read_regular_file(file, bytes.size() + 1);
  } catch (...) {
    held.clear();  // missing or unreadable: written anew
  }
  if (held != bytes) {
    platform::create_directories(file.parent_path());
    files::write_atomic(file, bytes);
  }
  return folder;
}

}  // namespace tw::launch
