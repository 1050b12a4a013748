#pragma once
// The objects of the kinds, one source file each, gathered by the table in
// pack_format.cpp.

#include "packs/pack_format.hpp"

namespace tw::packs {

const PackFormat& folder_format();
const PackFormat& mrpack_format();
const PackFormat& lunar_format();
const PackFormat& tarnwick_format();
const PackFormat& curseforge_format();
const PackFormat& multimc_format();
const PackFormat& zip_format();

// The names the unpacking writes where they say, in archive order: not
// rooted, no drive, no control character, no ".." part. Only such names may
// decide the game files' folder, which the import joins to its unpack
// folder.
std::vector<std::string> plain_entry_names(const std::vector<std::string>& names);

}  // namespace tw::packs
