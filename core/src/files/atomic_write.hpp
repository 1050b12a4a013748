#pragma once
// The launcher's own records and settings reach the disk through here: the
// whole new content replaces the target through an AtomicFile, so a reader
// sees the old file or the new one, never a part.

#include <filesystem>
#include <string_view>

#include "files/atomic_file.hpp"

namespace tw::files {

// Replaces `target` with exactly `bytes`. The target's folder must exist.
// The temporary file is `.{name}.{token}.part` in the same folder; writes of one
// target inside this process take turns so they never share it. On failure
// the target is unchanged, the temporary file is gone, and a `tw::Error` says
// "no file name", "write {target}: ..." or "replace {target}: ...".
void write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  WriteOptions opts = {});

// Whether `target` is a regular file (not a link) holding exactly `bytes`;
// false for anything that cannot be read. Reads at most `bytes.size()` of
// it and one byte more.
bool holds_exactly(const std::filesystem::path& target, std::string_view bytes);

// write_atomic, unless holds_exactly(target, bytes): then the file is left
// alone, time and all, and nothing is flushed (a rename over a file also
// makes the file system write the new one out at once). True when it wrote.
bool write_atomic_if_changed(const std::filesystem::path& target, std::string_view bytes,
                             WriteOptions opts = {});

}  // namespace tw::files
