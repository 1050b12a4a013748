#pragma once
// What the import of a pack file needs after its inspection: the whole pack
// unpacked into a working folder (unsafe entries left out without a word),
// and a mod jar's Fabric metadata.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::importers {

// Unpacks every entry of the pack at `zip_path` below `dest_folder`, by the
// one planned unzip of a pack (packs/unpack) with its limits. An entry
// whose name holds a control character, begins with a separator or a drive,
// or climbs above the top is passed over; "a/../b" lands as "b". Targets are
// built from the name's parts and no link is followed on the way. Errors:
// "open the zip" over the system's; "unsafe path in pack: {name}" before
// anything is written for an entry below another entry's file (a link
// entry, written as a file); else the ZIP reader's or the system's own;
// what was written stays.
void extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& dest_folder);

// The jar's top-level `fabric.mod.json` as any JSON value, or none when the
// jar, the entry or the JSON cannot be read.
std::optional<nlohmann::json> read_fabric_mod_json(const std::filesystem::path& jar_path);

}  // namespace tw::importers
