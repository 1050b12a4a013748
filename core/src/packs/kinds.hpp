#pragma once
// The objects of the kinds, each in its folder's pack.cpp (the zipped game
// folder and the folder on this PC in plain/), gathered by the table in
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

// The claim of a kind whose top-level `manifest` must also say it is that
// kind (`claims` of its text): other archives carry files of that name too.
// The text read goes with the claim, for the look.
std::optional<Claim> claim_by_manifest(const PackArchive& archive, std::string_view manifest,
                                       bool (*claims)(std::string_view), std::string_view root);

}  // namespace tw::packs
