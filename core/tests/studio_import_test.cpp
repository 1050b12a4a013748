/*
 * Checks how a resource pack becomes a cached zip and a source the Studio can use. A zip is taken
 * as it is, while a folder is first packed into a zip of its assets; either way the result is
 * stored in cache/studio under the SHA-1 of its bytes and then searched for known textures, which
 * become the slots. Since caching comes before that search, a pack can be refused and still leave
 * its file behind. Later tests cover the limits on size, depth and entry count, the title made
 * from a path, and the choice of a download from a Modrinth version.
 */
#include "studio/import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "files/zip_reader.hpp"
#include "platform/file_stat.hpp"
#include "studio/render.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

// Lists the entries by index, in the archive's own order, so a test can check position as well as
// presence.
std::vector<std::string> names_in(const fs::path& zip_path) {
  files::ZipReader zip(files::RegularFile::open(zip_path));
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < zip.size(); ++i) out.push_back(zip.name(i));
  return out;
}

// std::get throws if the source is not a pack, so a wrong kind fails the test at once. The
// reference points into the import, which has to outlive it.
const PackSource& pack_of(const StudioImport& i) { return std::get<PackSource>(i.source.form); }

struct StudioImportTest : ::testing::Test {
  test::TempDir dir;
  // Built from dir, so it must be declared after it: members are initialised in order of
  // declaration. The folder itself is not created here, which leaves that to the import.
  fs::path data = dir / "data";
  fs::path cache() const { return data / "cache" / "studio"; }
  StudioImport import(const fs::path& p) { return import_style_pack(data, p); }
};

TEST_F(StudioImportTest, AZipIsCachedByItsDigestOnce) {
  // The entries sit below an extra top folder and use the folder name "blocks" where other packs
  // here say "block"; both textures must still be recognised.
  const std::string bytes = test::ZipBuilder()
                                .add("Crisp/assets/minecraft/textures/blocks/obsidian.png", "o")
                                .add("Crisp/assets/minecraft/textures/entity/shield/shield_base.png", "s")
                                .bytes();
  test::write_file(dir / "Crisp.zip", bytes);
  const StudioImport first = import(dir / "Crisp.zip");
  const std::string sha1 = digest::sha1_hex(bytes);
  EXPECT_EQ(pack_of(first), (PackSource{"local", "Crisp", sha1}));
  EXPECT_EQ(first.slots, (std::vector<std::string>{"obsidian", "shield"}));
  EXPECT_EQ(record::write_json(first),
            R"({"source":{"kind":"pack","project":"local","title":"Crisp","file":")" + sha1 +
                R"("},"slots":["obsidian","shield"]})");
  const fs::path cached = cache() / (sha1 + ".zip");
  EXPECT_EQ(test::read_file(cached), bytes);

  // The second import finds the file and writes nothing.
  test::set_mtime(cached, 1'500'000'000'000);
  const StudioImport second = import(dir / "Crisp.zip");
  EXPECT_EQ(pack_of(second).file, sha1);
  EXPECT_EQ(platform::stat_following_links(cached).mtime_ms, 1'500'000'000'000u);
}

TEST_F(StudioImportTest, AFileOverTheLimitIsRefusedUnread) {
  const fs::path big = dir / "big.zip";
  test::write_file(big, "");
  // One byte over the limit, the smallest size that must be refused. The missing cache folder
  // afterwards shows that nothing was copied first.
  fs::resize_file(big, kSourcePackLimit + 1);  // sparse: nothing is stored on disk
  EXPECT_EQ(test::error_of([&] { import(big); }), "That file is too big for a resource pack.");
  EXPECT_FALSE(fs::exists(cache()));
  // A FIFO named like a zip is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  EXPECT_THAT(test::error_of([&] { import(dir / "fifo.zip"); }), ::testing::StartsWith("read "));
  EXPECT_THAT(test::error_of([&] { import(dir / "missing.zip"); }), ::testing::HasSubstr("No such file or directory"));
}

TEST_F(StudioImportTest, AFolderBecomesADeterministicZipOfItsAssets) {
  const fs::path pack = dir / "My Pack";
  test::write_file(pack / "pack.mcmeta", "{}");
  test::write_file(pack / "pack.png", "icon");
  test::write_file(pack / "assets/minecraft/textures/block/glowstone.png", "g");
  test::write_file(pack / "assets/minecraft/textures/block/glowstone.png.mcmeta", "m");
  test::write_file(pack / "assets/minecraft/textures/item/bow.png", "b");
  test::write_file(pack / "assets/readme.txt", "r");
  test::write_file(dir / "elsewhere.png", "outside");
  // The links and the pipe must all be left out. Following this one would bring in a file from
  // outside the pack, the next leads to a folder that contains the pack itself and so would never
  // end, and reading the pipe would block.
  fs::create_symlink(dir / "elsewhere.png", pack / "assets/minecraft/textures/item/arrow.png");
  fs::create_directory_symlink(dir.path(), pack / "assets/loop");
  ASSERT_EQ(::mkfifo((pack / "assets/pipe").c_str(), 0600), 0);

  const StudioImport first = import(pack);
  EXPECT_EQ(pack_of(first).title, "My Pack");
  EXPECT_EQ(first.slots, (std::vector<std::string>{"glowstone", "bow"}));
  const fs::path cached = cache() / (pack_of(first).file + ".zip");
  // Four entries are expected: pack.mcmeta and pack.png lie outside assets and are not packed.
  const auto names = names_in(cached);
  // The folder's own files first, then each sub-folder whole.
  ASSERT_EQ(names.size(), 4u);
  // Just the first name is pinned to a position, because the order of the others could follow the
  // directory listing.
  EXPECT_EQ(names[0], "assets/readme.txt");
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("assets/readme.txt", "assets/minecraft/textures/block/glowstone.png",
                                                     "assets/minecraft/textures/block/glowstone.png.mcmeta",
                                                     "assets/minecraft/textures/item/bow.png"));
  // All four entries carry 1 January 1980, the earliest date a zip can hold, in place of their
  // real times. Otherwise the bytes, and with them the digest that names the cache file, would
  // change whenever a file was touched.
  EXPECT_EQ(test::command_output("zipinfo -T '" + cached.string() + "' | grep -c 19800101.000000"), "4\n");
  // An unchanged folder gives the same cache file.
  EXPECT_EQ(pack_of(import(pack / "")).file, pack_of(first).file);
}

TEST_F(StudioImportTest, FolderRefusals) {
  // Without an assets folder there is nothing to pack, so this import fails before anything
  // reaches the cache.
  test::write_file(dir / "flat/pack.mcmeta", "{}");
  EXPECT_THAT(test::error_of([&] { import(dir / "flat"); }), ::testing::HasSubstr("No such file or directory"));
  test::write_file(dir / "odd/assets/minecraft/models/item/x.json", "{}");
  EXPECT_EQ(test::error_of([&] { import(dir / "odd"); }),
            "That pack has nothing the Studio can use (no textures it knows).");
  // The one file is the zip made from "odd", which was stored before its textures were looked for.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);  // it stays cached

  const fs::path big = dir / "big";
  test::write_file(big / "assets/a.bin", "");
  // This file alone is exactly at the limit and so still allowed; the single byte in b.bin takes
  // the total over. The limit therefore applies to the sum and not to each file.
  fs::resize_file(big / "assets/a.bin", kSourcePackLimit);
  test::write_file(big / "assets/b.bin", "x");
  EXPECT_EQ(test::error_of([&] { import(big); }), "That folder is too big for a resource pack.");
}

// A NUL ends the path in every system call: "pack\0/../x" would walk "pack"
// while the text names another place, and its "assets" again and again.
TEST_F(StudioImportTest, APathWithAControlCharacterTouchesNothing) {
  // The pack is real and usable, so an import that cut the path short at the control character
  // would succeed and leave a cache folder.
  test::write_file(dir / "pack/assets/minecraft/textures/block/stone.png", test::png_bytes(16, 16, test::Rgba{}));
  // The length of 11 is passed because a string built from the bare literal would end at its first
  // byte, the NUL.
  for (const std::string& bad : {(dir / "pack").string() + std::string("\0/../../etc", 11),
                                 (dir / "pack").string() + "\n", (dir / "pack").string() + "\x7f"}) {
    EXPECT_EQ(test::error_of([&] { import(bad); }), "invalid path");
  }
  EXPECT_FALSE(fs::exists(cache()));
}

// Besides the bytes, the walk is bounded by depth and by the entries listed.
TEST_F(StudioImportTest, TheFolderWalkIsBoundedInDepthAndEntries) {
  fs::path deep = dir / "deep" / "assets";
  // Counting starts at 1 because assets is itself the first level, so the deepest folder lies
  // exactly at the limit and must pass.
  for (std::size_t i = 1; i < kPackFolderDepth; ++i) deep /= "d";
  test::write_file(deep / "x.png", "x");
  EXPECT_NO_THROW(zip_pack_folder(dir / "deep"));
  // The extra folder is empty, which shows that depth is checked on folders too and not just on
  // files.
  fs::create_directories(deep / "one-more");
  EXPECT_EQ(test::error_of([&] { zip_pack_folder(dir / "deep"); }),
            "That folder is nested too deeply for a resource pack.");

  // Five empty folders use up the allowance of 5, as folders count as entries. The file added
  // below is the sixth and tips it over.
  for (int i = 0; i < 5; ++i) fs::create_directories(dir / "wide" / "assets" / ("e" + std::to_string(i)));
  EXPECT_NO_THROW(zip_pack_folder(dir / "wide", kPackFolderDepth, 5));
  test::write_file(dir / "wide" / "assets" / "e0" / "f.png", "x");
  EXPECT_EQ(test::error_of([&] { zip_pack_folder(dir / "wide", kPackFolderDepth, 5); }),
            "That folder holds too many files for a resource pack.");
}

// The zip is opened from the cache and not from the path given, so the error names the cached
// file, and that file stays there with the picture's bytes.
TEST_F(StudioImportTest, AFileThatIsNoZipIsCachedThenRefused) {
  const std::string png = test::png_bytes(1, 1, test::Rgba{});
  test::write_file(dir / "picture.zip", png);
  EXPECT_THAT(test::error_of([&] { import(dir / "picture.zip"); }),
              ::testing::StartsWith("That is not a zip file.: read " + (cache() / (digest::sha1_hex(png) + ".zip")).string() + ": "));
  EXPECT_EQ(test::read_file(cache() / (digest::sha1_hex(png) + ".zip")), png);
}

TEST_F(StudioImportTest, AnExistingCacheFileIsUsedWhateverItHolds) {
  const std::string bytes = test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", "s").bytes();
  test::write_file(dir / "p.zip", bytes);
  // The cached file holds dirt while the imported one holds stone. Getting dirt back proves that
  // the digest is used just to find the file and its content is not compared again.
  test::write_file(cache() / (digest::sha1_hex(bytes) + ".zip"),
                   test::ZipBuilder().add("assets/minecraft/textures/block/dirt.png", "d").bytes());
  EXPECT_EQ(import(dir / "p.zip").slots, std::vector<std::string>{"dirt"});
}

TEST(StudioImportTitle, TrailingZipEndingsAndEightyCharacters) {
  const std::string hundred(100, 'x');
  const std::string greek = std::string(79, 'a') + "\xce\xbb\xce\xbb";
  struct Case {
    fs::path path;
    std::string title;
  };
  // The ending is matched in lower case and removed as often as it occurs, and a trailing slash is
  // ignored. The limit counts characters, not bytes: 79 letters and one two-byte Greek letter make
  // 80 characters in 81 bytes. An invalid byte turns into the replacement character.
  const std::vector<Case> cases = {
      {"/packs/Crisp.zip", "Crisp"},  {"/packs/Pack.ZIP", "Pack.ZIP"}, {"/packs/a.zip.zip", "a"},
      {"/packs/Folder", "Folder"},    {"/packs/Folder/", "Folder"},    {"/packs/" + hundred, std::string(80, 'x')},
      {"/packs/" + greek, std::string(79, 'a') + "\xce\xbb"},        {"/", ""},
      {"/packs/bad\xff.zip", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(pack_title_of(c.path), c.title) << c.path;
}

modrinth::VersionFile file(std::string url, std::string name, bool primary, std::map<std::string, std::string> hashes) {
  return {std::move(url), std::move(name), primary, 10, std::move(hashes)};
}

TEST(StudioCatalogueFile, TheFirstPrimaryZipOnTheCdn) {
  const std::string sha = std::string(40, 'A');
  modrinth::Version v;
  EXPECT_EQ(test::error_of([&] { catalogue_pack_file(v); }), "This pack has no file on Modrinth.");
  // The first file is not primary and the third is primary but later, so b.zip must be chosen. Its
  // upper-case ending is accepted and its hash comes back in lower case.
  v.files = {file("https://cdn.modrinth.com/a.zip", "a.zip", false, {{"sha1", "11"}}),
             file("https://cdn.modrinth.com/b.zip", "B.ZIP", true, {{"sha1", sha}}),
             file("https://cdn.modrinth.com/c.zip", "c.zip", true, {{"sha1", "33"}})};
  const auto chosen = catalogue_pack_file(v);
  EXPECT_EQ(chosen.url, "https://cdn.modrinth.com/b.zip");
  EXPECT_EQ(chosen.sha1, std::string(40, 'a'));
  // With no primary file left, the choice falls back to the first one in the list.
  v.files[1].primary = false;
  v.files[2].primary = false;
  EXPECT_EQ(catalogue_pack_file(v).url, "https://cdn.modrinth.com/a.zip");

  struct Case {
    modrinth::VersionFile f;
    std::string error;
  };
  // Each file is primary and the only one, so nothing else can be picked instead. A SHA-512 does
  // not replace the missing SHA-1, the address must use https, and the host must match as a whole,
  // so a longer name that merely begins with the right one is refused.
  const std::vector<Case> cases = {
      {file("https://cdn.modrinth.com/a.zip", "a.zip", true, {}), "Modrinth lists no SHA-1 for this pack."},
      {file("https://cdn.modrinth.com/a.zip", "a.zip", true, {{"sha512", "ff"}}), "Modrinth lists no SHA-1 for this pack."},
      {file("http://cdn.modrinth.com/a.zip", "a.zip", true, {{"sha1", sha}}), "This project's file is not a resource pack zip."},
      {file("https://cdn.modrinth.com.evil/a.zip", "a.zip", true, {{"sha1", sha}}),
       "This project's file is not a resource pack zip."},
      {file("https://example.com/a.zip", "a.zip", true, {{"sha1", sha}}), "This project's file is not a resource pack zip."},
      {file("https://cdn.modrinth.com/a.jar", "a.jar", true, {{"sha1", sha}}), "This project's file is not a resource pack zip."},
  };
  for (const auto& c : cases) {
    v.files = {c.f};
    EXPECT_EQ(test::error_of([&] { catalogue_pack_file(v); }), c.error) << c.f.url;
  }
}

}  // namespace
}  // namespace tw::studio
