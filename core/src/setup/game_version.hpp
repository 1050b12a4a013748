#pragma once
// The Minecraft versions the launcher offers for new instances: every
// release from 1.21 on, in the manifest's order (newest first). The list is
// fetched once per process by the command layer; this is only the choice.
//
// setup holds the instance work that needs the installer, the version
// records or the client jars as well as the instance records, so that
// instance/ stays below all of them.

#include <string>
#include <vector>

#include "record/record.hpp"
#include "version/records.hpp"

namespace tw::setup {

struct GameVersion {
  std::string id;
  std::string release_time;  // as the manifest writes it

  bool operator==(const GameVersion&) const = default;
};
TW_RECORD(GameVersion, TW_REQ(id), TW_REQ(release_time))

// Entries of type "release" whose release time is not before that of "1.21"
// (byte order of the texts, which the manifest writes in one ISO form); every
// release when the manifest has no "1.21".
std::vector<GameVersion> offered_versions(const version::Manifest& manifest);

}  // namespace tw::setup
