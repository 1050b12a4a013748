#pragma once
// Unpacking a downloaded Java archive (ZIP, else gzip-compressed tar) below
// one folder. Archives come from outside, so no entry may land, or lead a
// later entry, outside that folder: absolute names, ".." parts, writes
// through a link and links pointing out are refused. Permission bits are
// kept (owner read and write added, set-id bits dropped) so `bin/java` runs.

#include <filesystem>

namespace tw::java {

// Extracts `archive` into `folder` (created when missing), keeping the
// archive's own top folder. A name ending in ".zip" reads as ZIP; anything
// else as tar.gz. Fails with the system's or the archive reader's error, or
// with a sentence naming the refused entry.
void unpack_java_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace tw::java
