#pragma once
// What a pack's own manifest tells the look at a pack before its import:
// each format's reader fills what its manifest says, and the inspection
// lays it over what the archive's entries show. A manifest that cannot be
// read leaves it empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::formats {

struct PackLook {
  std::optional<std::string> name;       // over the file's own name
  std::optional<std::string> minecraft;
  std::optional<std::string> loader;     // the Fabric Loader version
  std::uint64_t listed_mods = 0;         // mods the manifest lists beside the archive's jars
  std::vector<std::string> notes;
};

}  // namespace tw::formats
