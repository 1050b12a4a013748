#pragma once
// The native libraries of older game versions (up to 1.18): jars that the
// version file names per system, unpacked into the instance's natives
// folder, from which the game loads them. The jars are the version file's,
// checked against its digests when downloaded; their entry names are still
// kept inside the folder.

#include <filesystem>
#include <string>
#include <vector>

#include "instance/launch_description.hpp"

namespace tw::version {

struct NativesJar {
  std::filesystem::path jar;
  std::vector<std::string> exclude;  // prefixes of the entry names left out ("META-INF/")
};

// Unpacks every file of each jar, in order, into `folder` (made when
// missing; a link or file in its place is refused), except the names that
// begin with one of the jar's exclude prefixes; a name two jars give holds
// the later one's bytes. A file already holding the same bytes is left as
// it is (a game may have it loaded); any other is replaced whole. Returns
// one index entry per file unpacked, in the order first met, with its
// SHA-1. An entry whose name leads out of the folder or through a link, or
// that is larger than 64 MiB, is refused with a sentence naming it; a jar
// that does not fit on the disk is refused before anything is written.
std::vector<instance::IndexedFile> unpack_natives(const std::vector<NativesJar>& jars,
                                                  const std::filesystem::path& folder);

}  // namespace tw::version
