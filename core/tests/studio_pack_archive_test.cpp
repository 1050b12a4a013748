/*
 * Checks how a pack archive is opened, read by entry name and searched for the textures of studio
 * things. Most tests write a small ZIP into a temporary folder, open it with open_pack_archive and
 * pass the reader to the function under test. read_pack_entry gives nullopt where an entry cannot
 * be had, while read_pack_entry_as also tells the reason. Damage inside an entry shows only when
 * that entry is read, but a file that is no archive already fails at opening.
 */
#include "studio/pack_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;
using test::error_of;

struct PackArchives : ::testing::Test {
  test::TempDir dir;

  // With the default name, a second call overwrites the archive of the first, so a reader from an
  // earlier call should be gone by then. PackRootPrefix relies on this: its reader is a temporary
  // that ends with each check.
  files::ZipReader built(const test::ZipBuilder& zip, const std::string& name = "pack.zip") {
    zip.write(dir / name);
    return open_pack_archive(dir / name);
  }

  // libzip itself writes the encrypted entry, since the fixture builders
  // write only plain ones.
  fs::path encrypted_zip(const std::string& name, const std::string& data) {
    const fs::path path = dir / "encrypted.zip";
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // Checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a value and
    // cannot be used in a function that returns one.
    EXPECT_NE(z, nullptr);
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // data must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    EXPECT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret"), 0);
    // Closing is what compresses, encrypts and writes the file; before this call there is no
    // archive to open at path.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }
};

TEST_F(PackArchives, ReadsEntriesByTheirExactName) {
  const files::ZipReader archive = built(test::ZipBuilder()
                                             .add("assets/minecraft/textures/block/stone.png", "stone")
                                             .add("Stored.txt", "plain", test::ZipMethod::stored)
                                             .add_dir("assets/"));
  // Names come back in archive order, and the folder entry is listed along with the files.
  EXPECT_EQ(pack_entry_names(archive), (std::vector<std::string>{"assets/minecraft/textures/block/stone.png", "Stored.txt",
                                                       "assets/"}));
  EXPECT_EQ(read_pack_entry(archive, "assets/minecraft/textures/block/stone.png"), "stone");
  EXPECT_EQ(read_pack_entry(archive, "Stored.txt"), "plain");
  // Near misses: another case, a leading or trailing slash, and the empty name. Each must give
  // nullopt, not the closest entry.
  for (const char* other : {"assets/minecraft/textures/block/Stone.png", "stored.txt", "STORED.TXT", "/Stored.txt",
                            "assets/minecraft/textures/block/stone.png/", ""})
    EXPECT_EQ(read_pack_entry(archive, other), std::nullopt) << other;
}

// The two hidden names are built with explicit lengths, since a string made from the bare literal
// would stop at its first NUL. They take 41 characters plus NUL and x for the first, and 31 plus
// NUL plus 9 for the second.
TEST_F(PackArchives, ANameWithANulIsNoEntry) {
  // The ZIP library shows the NUL as a space; such a name matches nothing.
  test::RawZipBuilder()
      .add(std::string("assets/minecraft/textures/block/stone.png\0x", 43), "hidden")
      .add(std::string("assets/minecraft/textures/block\0stone.png", 41), "hidden")
      .add("assets/minecraft/textures/block/dirt.png", "dirt")
      .write(dir / "nul.zip");
  const files::ZipReader archive = open_pack_archive(dir / "nul.zip");
  EXPECT_EQ(pack_entry_names(archive), (std::vector<std::string>{"assets/minecraft/textures/block/dirt.png"}));
  // This and the next name are the two hidden names with the NUL shown as a space, so neither
  // entry can be reached under a name the archive does not hold.
  EXPECT_EQ(read_pack_entry(archive, "assets/minecraft/textures/block stone.png"), std::nullopt);
  EXPECT_EQ(read_pack_entry(archive, "assets/minecraft/textures/block/stone.png x"), std::nullopt);
  EXPECT_EQ(read_pack_entry(archive, "assets/minecraft/textures/block/dirt.png"), "dirt");
}

TEST_F(PackArchives, TheSizeCapHoldsAtEightMebibytes) {
  const std::string at_cap(kPackEntryLimit, '\0');
  const std::string over_cap(kPackEntryLimit + 1, '\0');
  const files::ZipReader archive = built(test::ZipBuilder().add("at.png", at_cap).add("over.png", over_cap));
  const auto at = read_pack_entry(archive, "at.png");
  // Stops the test here if the entry is missing, since the next lines dereference it.
  ASSERT_TRUE(at);
  // 8 x 1024 x 1024 bytes. The limit itself is still allowed; one byte more gives too_large.
  EXPECT_EQ(at->size(), 8388608u);
  EXPECT_EQ(*at, at_cap);
  EXPECT_EQ(read_pack_entry(archive, "over.png"), std::nullopt);
  EXPECT_EQ(read_pack_entry_as(archive, "over.png").first, PackEntry::too_large);
}

TEST_F(PackArchives, AnEncryptedEntryGivesNothing) {
  const files::ZipReader archive = open_pack_archive(encrypted_zip("assets/minecraft/textures/block/stone.png", "stone"));
  EXPECT_EQ(read_pack_entry_as(archive, "assets/minecraft/textures/block/stone.png").first, PackEntry::unopenable);
  // The entry sits at the path where stone is looked up, yet collecting leaves it out instead of
  // failing.
  EXPECT_TRUE(collect_thing_textures(archive, find_studio_thing("stone").textures).empty());
}

TEST_F(PackArchives, ADamagedEntryFailsToRead) {
  // Stored without compression, so the text appears literally in the archive bytes and find can
  // locate it.
  std::string bytes = test::ZipBuilder().add("a.png", "ORIGINAL-BYTES", test::ZipMethod::stored).bytes();
  // Both words have 8 characters, which keeps the sizes and offsets in the archive valid; only the
  // checksum is wrong.
  bytes.replace(bytes.find("ORIGINAL"), 8, "DAMAGED!");  // the CRC no longer matches
  test::write_file(dir / "damaged.zip", bytes);
  // Opening still succeeds, because the directory of the archive is intact.
  const files::ZipReader archive = open_pack_archive(dir / "damaged.zip");
  EXPECT_EQ(read_pack_entry_as(archive, "a.png").first, PackEntry::failed);
  EXPECT_EQ(read_pack_entry(archive, "a.png"), std::nullopt);
}

// The first word of a message tells the failing step: open for a path that is missing or no
// regular file, read for content that is no ZIP.
TEST_F(PackArchives, OpeningFailsWithThePath) {
  const fs::path missing = dir / "missing.zip";
  EXPECT_EQ(error_of([&] { open_pack_archive(missing); }),
            "open " + missing.string() + ": No such file or directory");
  test::write_file(dir / "text.zip", "this is not a zip archive at all, only some words");
  EXPECT_EQ(error_of([&] { open_pack_archive(dir / "text.zip"); }),
            "read " + (dir / "text.zip").string() + ": Not a zip archive");
  fs::create_directories(dir / "folder.zip");
  EXPECT_EQ(error_of([&] { open_pack_archive(dir / "folder.zip"); }),
            "open " + (dir / "folder.zip").string() + ": not a regular file");
  // A FIFO must be refused at once, not waited on.
  ASSERT_EQ(::mkfifo((dir / "x.zip").c_str(), 0600), 0);
  // list_served_things takes a path and opens the archive itself, so the refusal has to hold on
  // this way in as well.
  EXPECT_EQ(error_of([&] { list_served_things(dir / "x.zip"); }),
            "open " + (dir / "x.zip").string() + ": not a regular file");
}

TEST_F(PackArchives, PackRootPrefix) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* prefix;
  };
  // A name counts if its first assets/minecraft/ stands at the start or right after a slash, and
  // what comes before it is the candidate prefix. The shortest candidate wins, the earliest on a
  // tie, and with none the prefix is empty. In a/xassets/minecraft/assets/minecraft/b.png the
  // first occurrence follows a/x, so the whole name is dropped; taking a/x with its 3 characters
  // would have beaten Long/.
  const Case cases[] = {
      {"root layout", {"pack.mcmeta", "assets/minecraft/textures/block/stone.png"}, ""},
      {"inside Pack", {"Pack/pack.mcmeta", "Pack/assets/minecraft/textures/block/stone.png"}, "Pack/"},
      {"mixed, top folder first",
       {"Pack/assets/minecraft/textures/block/dirt.png", "assets/minecraft/textures/block/stone.png"}, ""},
      {"mixed, root first",
       {"assets/minecraft/textures/block/stone.png", "Pack/assets/minecraft/textures/block/dirt.png"}, ""},
      {"after another character",
       {"xassets/minecraft/textures/block/stone.png", "Pack/assets/minecraft/textures/block/dirt.png"}, "Pack/"},
      {"nothing counts", {"xassets/minecraft/textures/block/stone.png", "readme.txt"}, ""},
      {"only the first occurrence", {"a/xassets/minecraft/assets/minecraft/b.png", "Long/assets/minecraft/c.png"},
       "Long/"},
      {"shortest wins", {"Deep/er/assets/minecraft/a.png", "Top/assets/minecraft/b.png"}, "Top/"},
      {"equal lengths: the earliest", {"Bbb/assets/minecraft/a.png", "Aaa/assets/minecraft/b.png"}, "Bbb/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ZipBuilder zip;
    // Added in the order given, which the case of equal lengths depends on.
    for (const auto& n : c.names) zip.add(n, "x");
    EXPECT_EQ(pack_root_prefix(built(zip)), c.prefix);
  }
}

TEST_F(PackArchives, CollectsEachTextureUnderItsMainPath) {
  const files::ZipReader archive =
      built(test::ZipBuilder()
                .add("Pack/pack.mcmeta", "{}")
                .add("Pack/assets/minecraft/textures/items/bow_standby.png", "old bow")
                .add("Pack/assets/minecraft/textures/items/bow_standby.png.mcmeta", "anim")
                .add("Pack/assets/minecraft/textures/item/bow_pulling_0.png", "pull 0")
                .add("Pack/assets/minecraft/textures/items/bow_pulling_0.png", "old pull 0")
                .add("Pack/assets/minecraft/textures/item/bow_pulling_1.png.mcmeta", "alone")
                .add("Pack/assets/minecraft/textures/item/Bow_pulling_2.png", "wrong case"));
  const auto files = collect_thing_textures(archive, find_studio_thing("bow").textures);
  // Old names land under the current path, so items/bow_standby.png becomes textures/item/bow.png
  // and brings its .mcmeta along. Where both folders have a picture, the one in item wins. A
  // .mcmeta without its picture and a name in the wrong case are left out, which leaves three
  // files.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "textures/item/bow.png");
  EXPECT_EQ(files[0].bytes, "old bow");
  EXPECT_EQ(files[1].path, "textures/item/bow.png.mcmeta");
  EXPECT_EQ(files[1].bytes, "anim");
  EXPECT_EQ(files[2].path, "textures/item/bow_pulling_0.png");
  EXPECT_EQ(files[2].bytes, "pull 0");
}

TEST_F(PackArchives, ListsTheThingsAPackServes) {
  const fs::path pack = dir / "served.zip";
  test::ZipBuilder()
      .add("assets/minecraft/textures/entity/shield/shield_base.png", "shield")
      .add("assets/minecraft/textures/blocks/obsidian.png", "obsidian")
      .add("assets/minecraft/textures/item/diamond_sword.png", "sword")
      .add("assets/minecraft/models/item/generated.json", "{}")
      .write(pack);
  // The order is neither that of the archive nor alphabetical. The old blocks folder counts for
  // obsidian, and the model adds nothing.
  EXPECT_EQ(list_served_things(pack), (std::vector<std::string>{"obsidian", "sword", "shield"}));

  const fs::path none = dir / "none.zip";
  test::ZipBuilder().add("assets/minecraft/textures/block/unknown_block.png", "x").add("pack.mcmeta", "{}").write(none);
  EXPECT_TRUE(list_served_things(none).empty());
}

}  // namespace
}  // namespace tw::studio
