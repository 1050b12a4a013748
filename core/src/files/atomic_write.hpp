#pragma once
// The one way the launcher's own files reach the disk: the whole new content
// goes to a temporary file beside the target, which then replaces the target
// in one rename, so a reader sees the old file or the new one, never a part.

#include <filesystem>
#include <string_view>

namespace tw::files {

struct WriteOptions {
  // Create the file readable by its owner only (0600) instead of 0644; for
  // files holding secrets.
  bool owner_only = false;
};

// Replaces `target` with exactly `bytes`. The target's folder must exist.
// The temporary file is `.{name}.{pid}.part` in the same folder; writes of one
// target inside this process take turns so they never share it. On failure
// the target is unchanged, the temporary file is gone, and a `tw::Error` says
// "no file name", "write {temporary path}: ..." or "replace {target}: ...".
void write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  WriteOptions opts = {});

}  // namespace tw::files
