#pragma once
// The kinds of import source and export archive the launcher tells apart.
// Code decides on the kind alone; its label is made only where a label is
// shown or sent, so a pack file is taken for what its entries say it is,
// never for its name or for a text that reads like a kind.

#include <string_view>

#include "record/record.hpp"

namespace tw::formats {

enum class PackKind {
  folder,      // a folder on this PC: a picked game folder or another launcher's instance
  mrpack,      // a Modrinth pack: modrinth.index.json at its top
  lunar,       // a Lunar Client pack: a metadata.json naming the game version
  tarnwick,    // the launcher's own pack: tarnwick-pack.json at its top
  curseforge,  // a CurseForge pack: a manifest.json of a minecraftModpack
  multimc,     // a zipped MultiMC or Prism instance: mmc-pack.json in its folder
  zip,         // a zipped game folder, and the export's plain archive
};
// The kind as the page reads it; the export's format texts are the same
// words.
TW_ENUM_TEXTS(PackKind, {PackKind::folder, "folder"}, {PackKind::mrpack, "mrpack"}, {PackKind::lunar, "lunar"},
              {PackKind::tarnwick, "tarnwick"}, {PackKind::curseforge, "curseforge"},
              {PackKind::multimc, "multimc"}, {PackKind::zip, "zip"})

// The label an inspection shows for the kind ("Modrinth pack", "Game
// folder", ...).
std::string_view kind_label(PackKind kind);

}  // namespace tw::formats
