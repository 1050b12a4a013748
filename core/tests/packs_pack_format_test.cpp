#include "packs/pack_format.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/zip_reader.hpp"
#include "importers/pack_file.hpp"
#include "record/record.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::packs {
namespace {

namespace fs = std::filesystem;
using formats::PackKind;

TEST(PackFormats, EveryKindHasItsOwnObject) {
  for (const PackKind kind : {PackKind::folder, PackKind::mrpack, PackKind::lunar, PackKind::tarnwick,
                              PackKind::curseforge, PackKind::multimc, PackKind::zip})
    EXPECT_EQ(pack_format(kind).kind(), kind) << record::enum_text(kind);
  // Every kind an archive can be is tried on it, the one claiming every
  // archive last.
  EXPECT_EQ(kDetectionOrder.back(), PackKind::zip);
  for (const PackKind kind : kDetectionOrder) EXPECT_NE(kind, PackKind::folder);
}

// The rule that makes an archive its kind and the look at it read the kind's
// manifest once between them, however many rules it passes on the way.
TEST(PackFormats, AnInspectionReadsEachManifestOnce) {
  struct Case {
    test::ZipBuilder zip;
    PackKind kind;
    std::vector<std::string> manifests;
  };
  auto zip = [] { return test::ZipBuilder(); };
  const Case cases[] = {
      {zip()
           .add("modrinth.index.json", R"({"name": "M", "dependencies": {"fabric-loader": "0.15.0"}})")
           .add("manifest.json", R"({"minecraftModpack": 1})")
           .add("overrides/options.txt", "o"),
       PackKind::mrpack,
       {"modrinth.index.json"}},
      {zip().add("metadata.json", R"({"gameVersion": "1.8.9"})"), PackKind::lunar, {"metadata.json"}},
      {zip().add("metadata.json", R"({"name": "not lunar"})").add("tarnwick-pack.json", R"({"name": "T"})"),
       PackKind::tarnwick,
       {"metadata.json", "tarnwick-pack.json"}},
      {zip().add("manifest.json", R"({"minecraftModpack": 1, "name": "C"})"), PackKind::curseforge, {"manifest.json"}},
      {zip().add("I/mmc-pack.json", "{}").add("I/instance.cfg", "name=I\n").add("I/.minecraft/options.txt", "o"),
       PackKind::multimc,
       {"I/mmc-pack.json", "I/instance.cfg"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(record::enum_text(c.kind));
    const fs::path p = dir / "p.zip";
    c.zip.write(p);
    const files::ZipReader reader(files::RegularFile::open(p));
    const std::vector<std::string> names = importers::zip_entry_names(reader);
    const PackArchive archive(reader, names);
    EXPECT_EQ(importers::inspect_pack_archive(archive, p).kind, c.kind);
    for (const auto& manifest : c.manifests) EXPECT_EQ(archive.reads(manifest), 1u) << manifest;
  }
}

// A new instance is made from a pack file of a kind whose import is
// refused, through that kind's object, which reads the game version it asks
// for; no other kind makes one.
TEST(PackFormats, TheKindsWhoseImportIsRefusedMakeTheNewInstance) {
  test::TempDir dir;
  const fs::path pack = dir / "p.mrpack";
  test::ZipBuilder()
      .add("modrinth.index.json", R"({"formatVersion": 1, "game": "minecraft", "name": "M",
          "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.0"}})")
      .write(pack);
  for (const PackKind kind : {PackKind::folder, PackKind::mrpack, PackKind::lunar, PackKind::tarnwick,
                              PackKind::curseforge, PackKind::multimc, PackKind::zip}) {
    const PackFormat& format = pack_format(kind);
    EXPECT_EQ(format.open_for_creation(pack) != nullptr, format.import_refusal().has_value())
        << record::enum_text(kind);
  }
  EXPECT_EQ(pack_format(PackKind::mrpack).open_for_creation(pack)->minecraft(), "1.20.1");
  test::ZipBuilder()
      .add("modrinth.index.json", R"({"formatVersion": 1, "game": "minecraft", "name": "F",
          "dependencies": {"minecraft": "1.20.1", "forge": "47.2.0"}})")
      .write(pack);
  EXPECT_EQ(test::error_of([&] { pack_format(PackKind::mrpack).open_for_creation(pack); }),
            "only Fabric modpacks are supported (this pack needs forge, minecraft)");
}

}  // namespace
}  // namespace tw::packs
