/*
 * Checks how five named game textures are taken out of an installed game jar and handed back as
 * base64 data URLs. Each test builds a scratch folder with jars under versions and looks at the
 * copies kept under cache/brand. The copies answer when all five are present; otherwise the jars
 * are tried from newest to oldest and one jar has to supply the whole set. The fake textures are
 * short texts starting with a tag, so a reply shows which jar, or the cache, it came from.
 */
#include "studio/brand.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"small", "medium", "large", "cluster", "shard"};

// An unknown name gives an empty path instead of failing, so kNames has to match the names in the
// table.
std::string entry_of(const std::string& name) {
  for (const auto& t : brand_texture_table())
    if (t.name == name) return std::string(t.entry);
  return {};
}

std::string data_url(const std::string& bytes) { return "data:image/png;base64," + base64::encode(bytes); }

struct BrandTextures : ::testing::Test {
  test::TempDir dir;
  fs::path versions() const { return dir / "versions"; }
  fs::path brand() const { return dir / "cache" / "brand"; }

  // A game jar of `version` holding the named textures, each "{tag} {name}".
  fs::path jar(const std::string& version, const std::string& tag, std::vector<std::string> names,
               std::int64_t mtime_ms) {
    test::ZipBuilder zip;
    // An unrelated texture goes in first, so even a jar built with no names is a real archive with
    // an entry in it.
    zip.add("assets/minecraft/textures/block/stone.png", "stone");
    for (const auto& n : names) zip.add(entry_of(n), tag + " " + n);
    const fs::path path = versions() / version / (version + ".jar");
    fs::create_directories(path.parent_path());
    zip.write(path);
    // The time is set after writing because it decides which jar counts as newest; without it the
    // order would follow how fast the test ran.
    test::set_mtime(path, mtime_ms);
    return path;
  }

  std::map<std::string, std::string> all_from(const std::string& tag) {
    std::map<std::string, std::string> out;
    for (const auto& n : kNames) out[n] = data_url(tag + " " + n);
    return out;
  }
};

TEST(BrandTextureTable, TheGamesOwnPaths) {
  std::vector<std::string> entries;
  for (const auto& t : brand_texture_table()) entries.push_back(std::string(t.name) + "=" + std::string(t.entry));
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "small=assets/minecraft/textures/block/small_amethyst_bud.png",
                         "medium=assets/minecraft/textures/block/medium_amethyst_bud.png",
                         "large=assets/minecraft/textures/block/large_amethyst_bud.png",
                         "cluster=assets/minecraft/textures/block/amethyst_cluster.png",
                         "shard=assets/minecraft/textures/item/amethyst_shard.png",
                     }));
}

TEST_F(BrandTextures, AJarLackingOneTextureIsPassedOverAndTheCacheOutlivesTheGame) {
  jar("1.21.1", "old", kNames, 1'700'000'000'000);
  // This jar is newer but has no shard, so the older complete one must win, and no mix of "new"
  // and "old" textures may appear.
  jar("1.21.4", "new", {"small", "medium", "large", "cluster"}, 1'800'000'000'000);
  const auto first = extract_brand_textures(dir.path());
  EXPECT_EQ(first, all_from("old"));
  for (const auto& n : kNames) EXPECT_EQ(test::read_file(brand() / (n + ".png")), "old " + n);

  // With every jar gone, the same reply can only come from the files in cache/brand.
  fs::remove_all(versions());
  EXPECT_EQ(extract_brand_textures(dir.path()), first);
}

TEST_F(BrandTextures, RepliesInKeyOrderWithTheBytesAsTheyAre) {
  fs::create_directories(brand());
  for (const auto& n : kNames) test::write_file(brand() / (n + ".png"), "not a png: " + n);
  // The jar is complete, so its "jar ..." texts would show up in the reply if the cached files
  // were ignored or checked for being images.
  jar("1.21.1", "jar", kNames, 1'700'000'000'000);
  const auto reply = extract_brand_textures(dir.path());
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cluster", "large", "medium", "shard", "small"}));
  // All five were there, so no jar was opened.
  EXPECT_EQ(reply.at("shard"), data_url("not a png: shard"));
}

TEST_F(BrandTextures, OneMissingFileRefillsAllFiveFromTheNewestCompleteJar) {
  fs::create_directories(brand());
  for (const auto& n : kNames) test::write_file(brand() / (n + ".png"), "stale " + n);
  // Four of the five copies remain, yet they must not be combined with a fresh medium; the
  // small.png check below shows that the stale ones are overwritten too.
  fs::remove(brand() / "medium.png");
  jar("1.20.1", "older", kNames, 1'600'000'000'000);
  jar("1.21.1", "newest", kNames, 1'700'000'000'000);
  // Written last but dated oldest, so neither creation order nor the version in the name can stand
  // in for the modification time.
  jar("1.19", "oldest", kNames, 1'500'000'000'000);
  EXPECT_EQ(extract_brand_textures(dir.path()), all_from("newest"));
  EXPECT_EQ(test::read_file(brand() / "small.png"), "newest small");
  // Whole-file replacement leaves no temporary behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(brand())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 5u);
}

TEST_F(BrandTextures, NothingInstalledGivesNothing) {
  EXPECT_TRUE(extract_brand_textures(dir.path()).empty());
  fs::create_directories(versions() / "1.21.1");
  test::write_file(versions() / "1.21.1" / "1.21.1.jar", "this is not a zip archive, just some text");
  // A jar with two of the five and one that is not an archive both count as unusable, and the
  // brand folder must not even be created for them.
  jar("1.20", "part", {"small", "shard"}, 1'600'000'000'000);
  EXPECT_TRUE(extract_brand_textures(dir.path()).empty());
  EXPECT_FALSE(fs::exists(brand()));
}

TEST_F(BrandTextures, AFailedReadEndsTheSearch) {
  jar("1.20", "older", kNames, 1'600'000'000'000);
  // The newest jar holds all five, but one does not read back (its CRC no
  // longer matches), so no older jar is tried.
  test::ZipBuilder zip;
  // Stored without compression, so the text can be found and altered in the finished archive.
  for (const auto& n : kNames) zip.add(entry_of(n), "NEWEST-" + n, test::ZipMethod::stored);
  std::string bytes = zip.bytes();
  // Both words are six bytes long, so every offset and size in the archive stays valid and just
  // the checksum of that one entry stops matching.
  bytes.replace(bytes.find("NEWEST-large"), 6, "BROKEN");
  const fs::path newest = versions() / "1.21" / "1.21.jar";
  test::write_file(newest, bytes, 1'700'000'000'000);
  EXPECT_TRUE(extract_brand_textures(dir.path()).empty());
  EXPECT_FALSE(fs::exists(brand()));
}

TEST_F(BrandTextures, InstalledGameJarsNewestFirst) {
  EXPECT_TRUE(installed_game_jars(dir.path()).empty());  // no versions folder
  const fs::path a = jar("a", "a", {}, 1'600'000'000'000);
  const fs::path b = jar("b", "b", {}, 1'800'000'000'000);
  fs::create_directories(versions() / "no-jar");
  // A jar counts only when it is named after its folder and lies inside it, so neither this one
  // nor loose.jar may be listed.
  test::write_file(versions() / "no-jar" / "other.jar", "x");
  test::write_file(versions() / "loose.jar", "x");
  jar("same1", "s", {}, 1'700'000'000'000);
  jar("same2", "s", {}, 1'700'000'000'000);
  // Equal times keep the listing's order.
  std::vector<fs::path> equal;
  // The order of a directory listing is unspecified, so the expected order of the two equal jars
  // is read from the listing itself and not assumed to be same1, same2.
  for (const auto& e : fs::directory_iterator(versions()))
    if (e.path().filename().string().starts_with("same")) equal.push_back(e.path() / (e.path().filename().string() + ".jar"));
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_EQ(installed_game_jars(dir.path()), (std::vector<fs::path>{b, equal[0], equal[1], a}));
}

}  // namespace
}  // namespace tw::studio
