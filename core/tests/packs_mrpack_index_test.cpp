/*
 * Checks how a Modrinth pack is read and unpacked: the index is parsed strictly out of the zip,
 * relative paths and download hosts are judged, and override entries are written into an instance
 * folder. Two fixtures give each of their tests a fresh temporary folder and one pack path, which
 * a test may rewrite and read again. The path rules are tested first as plain functions and then
 * through extract_mrpack_overrides, where an escaping path stops the whole extraction with an
 * error, while a launcher-owned path is only skipped and reported in the returned notes.
 */
#include "packs/mrpack/index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "support/fixtures.hpp"
#include "support/errors.hpp"

namespace tw::mrpack {
namespace {

namespace fs = std::filesystem;

using test::error_of;

constexpr const char* kFile =
    R"({"path": "mods/a.jar", "hashes": {"sha1": "aa", "sha512": "bb"}, "downloads": ["https://cdn.modrinth.com/a.jar"], "fileSize": 10})";

// `pack` is initialised from `dir`, so `dir` has to stay declared above it. write_index replaces
// the archive at the same path, which lets one test read several indexes in turn.
struct IndexPack : ::testing::Test {
  test::TempDir dir;
  fs::path pack = dir / "pack.mrpack";
  void write_index(const std::string& json) { test::ZipBuilder().add("modrinth.index.json", json).write(pack); }
};

TEST_F(IndexPack, ReadsTheRecordsWithTheirDefaults) {
  write_index(std::string(R"({"formatVersion": 1, "game": "minecraft", "name": "P", "versionId": "x",
    "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.11"},
    "files": [)") + kFile +
              R"(, {"path": "b", "hashes": {}, "downloads": [], "fileSize": 0, "env": {"client": "unsupported", "server": "required"}}]})");
  const Index index = read_mrpack_index(pack);
  EXPECT_EQ(index.name, "P");
  ASSERT_EQ(index.files.size(), 2u);
  EXPECT_EQ(index.files[0].file_size, 10u);
  EXPECT_EQ(index.files[0].hashes.at("sha512"), "bb");
  EXPECT_FALSE(index.files[0].env);
  ASSERT_TRUE(index.files[1].env);
  EXPECT_EQ(index.files[1].env->client, "unsupported");
  EXPECT_EQ(index.dependencies.at("fabric-loader"), "0.15.11");

  // files and dependencies may be left out and then read as empty, whereas name may not, as the
  // missing-field case in the next test shows. versionId is absent here too.
  write_index(R"({"formatVersion": 1, "game": "minecraft", "name": "Bare"})");
  const Index bare = read_mrpack_index(pack);
  EXPECT_TRUE(bare.files.empty());
  EXPECT_TRUE(bare.dependencies.empty());
}

// The format number and the game name share one error sentence, which repeats both values.
// `Minecraft` with a capital is refused, so the game is compared with regard to case.
TEST_F(IndexPack, MapsEachFaultToItsText) {
  const std::string file_with = std::string(R"({"formatVersion": 1, "game": "minecraft", "name": "P", "files": [)");
  struct Case {
    std::string json;
    std::string text;
  };
  // Columns count from 1 and point at the last character read when the fault is known. For the
  // missing name that is the closing brace, character 41; for the null name its final l, 54; for
  // 1.0 its last digit, 21. The file_with prefix is 65 characters long, so the second "path" key
  // ends at 65 + 20 = 85.
  const Case cases[] = {
      {R"({"formatVersion": 2, "game": "minecraft", "name": "P"})", "unsupported modpack format 2 for minecraft"},
      {R"({"formatVersion": 1, "game": "Minecraft", "name": "P"})", "unsupported modpack format 1 for Minecraft"},
      {R"({"formatVersion": 1, "game": "minecraft"})",
       "unexpected modrinth.index.json: missing field `name` at line 1 column 41"},
      {R"({"formatVersion": 1, "game": "minecraft", "name": null})",
       "unexpected modrinth.index.json: invalid type: null, expected a string at line 1 column 54"},
      {R"({"formatVersion": 1.0, "game": "minecraft", "name": "P"})",
       "unexpected modrinth.index.json: invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {file_with + R"({"path": "a", "path": "b", "hashes": {}, "downloads": [], "fileSize": 1}]})",
       "unexpected modrinth.index.json: duplicate field `path` at line 1 column 85"},
      {file_with + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": -1}]})",
       "unexpected modrinth.index.json: invalid value: integer `-1`, expected u64 at line 1 column 124"},
      {file_with + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": 1.5}]})",
       "unexpected modrinth.index.json: invalid type: floating point `1.5`, expected u64 at line 1 column 125"},
      {file_with + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": 1, "env": {}}]})",
       "unexpected modrinth.index.json: missing field `client` at line 1 column 134"},
      {file_with + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": 1, "env": 5}]})",
       "unexpected modrinth.index.json: invalid type: integer `5`, expected struct Env at line 1 column 133"},
  };
  for (const auto& c : cases) {
    write_index(c.json);
    EXPECT_EQ(error_of([&] { read_mrpack_index(pack); }), c.text) << c.json;
  }
  // null is no Env at all.
  write_index(file_with + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": 1, "env": null}]})");
  EXPECT_FALSE(read_mrpack_index(pack).files.at(0).env);
}

// The install reads the index strictly, and a strict read of valid entries
// is no bound by itself: 64 MiB of the smallest valid file entries would be
// a million records and as many downloads. Beyond any real pack's size the
// index is refused with the sentence that says so.
TEST_F(IndexPack, AnIndexBeyondAnyRealPackIsRefused) {
  // Each generated entry counts as five values: the object itself, the path, the empty hashes, the
  // empty downloads and the size. So 50,000 entries pass the limit of 100,000 values, while 5,000
  // entries make about 25,000 and are read in full.
  auto index = [](std::size_t files) {
    std::string text = R"({"formatVersion": 1, "game": "minecraft", "name": "P", "files": [)";
    for (std::size_t i = 0; i < files; ++i)
      text += std::string(i == 0 ? "" : ",") + R"({"path": "a", "hashes": {}, "downloads": [], "fileSize": 0})";
    return text + "]}";
  };
  write_index(index(50'000));  // 250,000 values
  EXPECT_EQ(error_of([&] { read_mrpack_index(pack); }),
            "modrinth.index.json holds more than 100000 values, far more than any real one, so it was not read.");
  write_index(index(5'000));
  EXPECT_EQ(read_mrpack_index(pack).files.size(), 5'000u);
  // The look at a pack before its import refuses it alike.
  EXPECT_EQ(error_of([&] { read_index_leniently(index(50'000)); }),
            "modrinth.index.json holds more than 100000 values, far more than any real one, so it was not read.");
}

TEST_F(IndexPack, RefusesWhatIsNotAPack) {
  EXPECT_EQ(error_of([&] { read_mrpack_index(dir / "missing.mrpack"); }),
            "open " + (dir / "missing.mrpack").string() + ": No such file or directory");
  test::ZipBuilder().add("inner/modrinth.index.json", "{}").write(pack);
  EXPECT_EQ(error_of([&] { read_mrpack_index(pack); }),
            "not a Modrinth modpack (no modrinth.index.json): No such file");
  // A damaged index is a failure to read it, not a missing one.
  const std::string json = R"({"formatVersion": 1, "game": "minecraft", "name": "P"})";
  // Stored, not deflated, so the JSON lies in the archive byte for byte and can be found and
  // altered. Turning the P of the name into Q leaves the text valid JSON, so only the checksum
  // recorded for the old bytes can reveal the change.
  std::string bytes = test::ZipBuilder().add("modrinth.index.json", json, test::ZipMethod::stored).bytes();
  const auto at = bytes.find(json);
  ASSERT_NE(at, std::string::npos);
  bytes[at + json.find("\"P\"") + 1] = 'Q';
  test::write_file(pack, bytes);
  EXPECT_EQ(error_of([&] { read_mrpack_index(pack); }), "CRC error");
  test::write_file(pack, "not a zip");
  EXPECT_EQ(error_of([&] { read_mrpack_index(pack); }), "Not a zip archive");
  // A FIFO named like a pack is refused without waiting for a writer.
  const fs::path fifo = dir / "fifo.mrpack";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { read_mrpack_index(fifo); }), "open " + fifo.string() + ": not a regular file");
}

TEST(SafePackPath, KeepsPathsInsideTheFolder) {
  const fs::path root = "/inst";
  struct Case {
    std::string relative;
    std::string expected;  // empty: refused
  };
  // A `.` inside the path or a doubled slash is dropped, but a leading `./` is refused, and so is
  // `..` even where a/../b.txt would stay inside the root. Backslashes count as separators, and a
  // path that starts with one is refused like an absolute path. A drive letter is refused with or
  // without a slash after it. The NUL case needs the explicit length 3, since the literal alone
  // would be cut at the NUL.
  const Case cases[] = {
      {"mods/a.jar", "/inst/mods/a.jar"},
      {"a/./b.txt", "/inst/a/b.txt"},
      {"a//b.txt", "/inst/a/b.txt"},
      {"config\\a.txt", "/inst/config/a.txt"},  // built from parts: no file named with a backslash
      {"./x.txt", ""},
      {"a/../b.txt", ""},
      {"../evil.txt", ""},
      {"/abs", ""},
      {"\\\\server\\share\\x", ""},
      {"C:/x.txt", ""},
      {"c:x.txt", ""},
      {std::string("a\0b", 3), ""},
      {"a\nb", ""},
  };
  for (const auto& c : cases) {
    if (c.expected.empty()) {
      EXPECT_EQ(error_of([&] { safe_pack_path(root, c.relative); }).rfind("unsafe path in modpack: ", 0), 0u)
          << c.relative;
    } else {
      EXPECT_EQ(safe_pack_path(root, c.relative), fs::path(c.expected)) << c.relative;
    }
  }
  EXPECT_EQ(error_of([&] { safe_pack_path(root, "a/../b.txt"); }), "unsafe path in modpack: a/../b.txt");
}

// Separators, a leading `./`, doubled slashes and case make no difference to the match. Owned are
// three names at the top of the instance and, directly in mods, the tarnwick client and bench
// jars, also with `.disabled` appended.
TEST(LauncherOwnedPackPath, TheFilesThatDecideWhatTheLauncherStarts) {
  for (const char* owned : {"tarnwick.json", "./instance.json", ".tarnwick/backups/x", "mods\\tarnwick-client-1.21.jar",
                            "mods/tarnwick-client-1.21.jar.disabled", "mods//tarnwick-bench.jar",
                            // Below one of those names: the file would make a folder of it.
                            "mods/tarnwick-client-0.0.1.jar/readme.txt", "tarnwick.json/x", "instance.json\\a/b",
                            "mods/tarnwick-bench.jar.disabled/x",
                            // Every spelling a disk that ignores case takes for those names.
                            "Tarnwick.json", "INSTANCE.JSON", ".Tarnwick/x", "mods/Tarnwick-Client-0.0.1.jar/readme.txt",
                            "mods\\TARNWICK-BENCH.JAR.Disabled", "Mods/tarnwicK-client-1.jar"})
    EXPECT_TRUE(launcher_owned_pack_path(owned)) << owned;
  // Both the place and the whole name count: tarnwick.json is free inside config, .tarnwick inside
  // saves, the bench jar in a subfolder of mods, and so is a name that merely continues with .bak.
  for (const char* free : {"config/tarnwick.json", "mods/sodium.jar", "Tarnwick.json.bak", "saves/.tarnwick/x",
                           "mods/sub/tarnwick-bench.jar"})
    EXPECT_FALSE(launcher_owned_pack_path(free)) << free;
  // Names of the launcher's temporaries' form, at any depth and whoever's
  // mark they hold; names only near that form are the pack's.
  for (const char* temporary : {"mods/.x.jar.30002.part", "mods\\.x.jar.1-2.part", ".options.txt.tw0123456789abcdef.part",
                                "config/a/b/.c.json.tw0123456789abcdef-7.part", "resourcepacks/.p.zip.30002.part/pack.mcmeta",
                                "saves/W/.level.dat.999999999.part"})
    EXPECT_TRUE(launcher_owned_pack_path(temporary)) << temporary;
  // Each of these misses by one detail: no leading dot, text after .part, no file name before the
  // mark, a letter among the digits, and a g among the hexadecimal digits.
  for (const char* free : {"mods/x.jar.30002.part", "mods/.x.jar.30002.part.txt", "mods/.30002.part",
                           "config/.c.json.30002x.part", "mods/.x.jar.tw0123456789abcdeg-0.part"})
    EXPECT_FALSE(launcher_owned_pack_path(free)) << free;
}

// Scheme and host must match as exact text, with nothing normalised first. So port 443 is refused
// although it is the https default, as are a user name before the host, capitals, and a longer
// host that only begins with a listed one.
TEST(MrpackHostAllowed, OnlyTheFourHostsOverHttps) {
  EXPECT_TRUE(mrpack_host_allowed("https://cdn.modrinth.com/data/x/a.jar"));
  EXPECT_TRUE(mrpack_host_allowed("https://cdn.modrinth.com"));
  EXPECT_TRUE(mrpack_host_allowed("https://github.com/o/r/releases/download/a.jar"));
  EXPECT_TRUE(mrpack_host_allowed("https://raw.githubusercontent.com/o/r/a.jar"));
  EXPECT_TRUE(mrpack_host_allowed("https://gitlab.com/o/r/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("http://cdn.modrinth.com/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("https://cdn.modrinth.com:443/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("https://CDN.MODRINTH.COM/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("https://user@cdn.modrinth.com/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("https://cdn.modrinth.com.evil.example/a.jar"));
  EXPECT_FALSE(mrpack_host_allowed("HTTPS://cdn.modrinth.com/a.jar"));
}

struct Overrides : ::testing::Test {
  test::TempDir dir;
  fs::path pack = dir / "pack.mrpack";
  fs::path inst = dir / "inst";
  Overrides() { fs::create_directories(inst); }
};

// The client's options.txt comes before the common one in the archive, so it wins by its folder
// and not by being the later entry. Names outside the two override folders are ignored without a
// note.
TEST_F(Overrides, ClientOverridesWinAndBackslashNamesLandInFolders) {
  test::RawZipBuilder()
      .add("modrinth.index.json", "{}")
      .add("overrides/", "")
      .add("overrides\\config\\", "")
      .add("overrides\\config\\a.txt", "A")
      .add("client-overrides/options.txt", "client")
      .add("overrides/options.txt", "common")
      .add("elsewhere/x.txt", "x")
      .write(pack);
  const auto notes = extract_mrpack_overrides(pack, inst);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(test::read_file(inst / "config" / "a.txt"), "A");
  EXPECT_EQ(test::read_file(inst / "options.txt"), "client");
  EXPECT_FALSE(fs::exists(inst / "x.txt"));
  EXPECT_FALSE(fs::exists(inst / "elsewhere"));
  // Nothing but the two files and their folder.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(inst)) ++count;
  // The three are config, config/a.txt and options.txt; a file whose name contained a backslash
  // would raise the count.
  EXPECT_EQ(count, 3u);
}

TEST_F(Overrides, AnEscapingEntryStopsTheExtractionAndWritesNothing) {
  struct Case {
    std::string entry;
    std::string shown;
  };
  const Case cases[] = {
      {"overrides/../evil.txt", "../evil.txt"},
      {"overrides/C:/x.txt", "C:/x.txt"},
      {"overrides//x.txt", "/x.txt"},
      {"client-overrides/a/../../evil.txt", "a/../../evil.txt"},
      {std::string("overrides/evil\0.txt", 19), "evil .txt"},
  };
  for (const auto& c : cases) {
    // first.txt is valid and comes first, so an extraction that wrote as it went would leave it
    // behind.
    test::RawZipBuilder().add("overrides/first.txt", "1").add(c.entry, "evil").write(pack);
    EXPECT_EQ(error_of([&] { extract_mrpack_overrides(pack, inst); }), "unsafe path in modpack: " + c.shown);
    // The whole archive is judged before anything is written.
    EXPECT_FALSE(fs::exists(inst / "first.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(inst / "x.txt"));
  }
}

// Five of the seven entries are skipped with a note each and the other two are still placed, so a
// launcher-owned name does not fail the pack. The rule holds whether or not the file exists:
// tarnwick.json keeps its contents, and instance.json, not there before, is not created.
TEST_F(Overrides, NeverReplacesTheLaunchersOwnFiles) {
  test::write_file(inst / "tarnwick.json", "record");
  test::RawZipBuilder()
      .add("overrides/tarnwick.json", "{}")
      .add("overrides/instance.json", "{}")
      .add("overrides/.tarnwick/backups/x", "x")
      .add("overrides/mods/tarnwick-client-1.20.1.jar", "jar")
      .add("client-overrides/mods/tarnwick-bench.jar", "jar")
      .add("overrides/mods/sodium.jar", "mod")
      .add("overrides/config/tarnwick.json", "a mod's own config")
      .write(pack);
  const auto notes = extract_mrpack_overrides(pack, inst);
  EXPECT_EQ(test::read_file(inst / "tarnwick.json"), "record");
  EXPECT_FALSE(fs::exists(inst / "instance.json"));
  EXPECT_FALSE(fs::exists(inst / ".tarnwick"));
  EXPECT_FALSE(fs::exists(inst / "mods" / "tarnwick-client-1.20.1.jar"));
  EXPECT_FALSE(fs::exists(inst / "mods" / "tarnwick-bench.jar"));
  EXPECT_EQ(test::read_file(inst / "mods" / "sodium.jar"), "mod");
  EXPECT_EQ(test::read_file(inst / "config" / "tarnwick.json"), "a mod's own config");
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "Skipped tarnwick.json: a pack may not replace the launcher's own files.");
  EXPECT_EQ(notes[4], "Skipped mods/tarnwick-bench.jar: a pack may not replace the launcher's own files.");
}

// A pack's file named like the launcher's temporaries would be taken for a
// killed run's by the next start: it never comes, wherever it lies.
TEST_F(Overrides, NeverPlacesANameOfTheLaunchersTemporaries) {
  test::RawZipBuilder()
      .add("overrides/mods/.x.jar.30002.part", "a")
      .add("overrides/config/deep/.c.json.tw0123456789abcdef-0.part", "b")
      .add("client-overrides/resourcepacks/.p.zip.7-1.part/pack.mcmeta", "c")
      .add("overrides/mods/x.jar.30002.part", "near")
      .write(pack);
  const auto notes = extract_mrpack_overrides(pack, inst);
  EXPECT_FALSE(fs::exists(inst / "mods" / ".x.jar.30002.part"));
  // No folder is made for a skipped entry: config and resourcepacks would have held nothing else,
  // so they must not appear.
  EXPECT_FALSE(fs::exists(inst / "config"));
  EXPECT_FALSE(fs::exists(inst / "resourcepacks"));
  EXPECT_EQ(test::read_file(inst / "mods" / "x.jar.30002.part"), "near");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "Skipped mods/.x.jar.30002.part: a pack may not replace the launcher's own files.");
}

// A file below a launcher's name would make a folder of that name: the
// launcher's jar could then never be put in place, and every launch would
// fail. Such entries are skipped like the names themselves.
TEST_F(Overrides, NothingLandsBelowTheLaunchersOwnNames) {
  test::RawZipBuilder()
      .add("overrides/mods/tarnwick-client-0.0.1.jar/readme.txt", "r")
      .add("overrides/tarnwick.json/x", "x")
      .add("client-overrides/instance.json/a/b", "b")
      .add("overrides/mods/tarnwick-bench.jar.disabled/y", "y")
      .add("overrides/mods/sodium.jar/notes.txt", "a folder of the player's own name")
      .write(pack);
  const auto notes = extract_mrpack_overrides(pack, inst);
  // Notes list what came from overrides before what came from client-overrides, whatever the
  // archive's order: instance.json/a/b is the third entry but the last note.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Skipped mods/tarnwick-client-0.0.1.jar/readme.txt: a pack may not replace the launcher's own "
                       "files.",
                       "Skipped tarnwick.json/x: a pack may not replace the launcher's own files.",
                       "Skipped mods/tarnwick-bench.jar.disabled/y: a pack may not replace the launcher's own files.",
                       "Skipped instance.json/a/b: a pack may not replace the launcher's own files."}));
  EXPECT_FALSE(fs::exists(inst / "tarnwick.json"));
  EXPECT_FALSE(fs::exists(inst / "instance.json"));
  EXPECT_EQ(test::read_file(inst / "mods" / "sodium.jar" / "notes.txt"), "a folder of the player's own name");
  std::vector<std::string> in_mods;
  for (const auto& e : fs::directory_iterator(inst / "mods")) in_mods.push_back(e.path().filename().string());
  EXPECT_EQ(in_mods, std::vector<std::string>{"sodium.jar"});
}

// The reader writes a link entry as a file holding its target, so an entry
// below it would fail midway with the system's bare "Not a directory" (and a
// file over an entry's folder with "Is a directory"). The plan refuses it
// first, naming it, and nothing is written.
TEST_F(Overrides, AnEntryBelowALinkEntryIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    test::RawZipBuilder zip;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"a link, then a file below it",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add_symlink("overrides/config", "/etc")
                                 .add("overrides/config/x.txt", "x")),
                   "unsafe path in modpack: config/x.txt"});
  // Both override folders land in the same place, so their entries are checked against each other:
  // a link from overrides blocks a client-overrides file two levels below it.
  cases.push_back({"a file below a link of the other overrides",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add_symlink("overrides/shaderpacks", "..")
                                 .add("client-overrides/shaderpacks/deep/x.zip", "x")),
                   "unsafe path in modpack: shaderpacks/deep/x.zip"});
  // Here the file comes first and the link would take the place of a folder above it. The error
  // still names the file below the link, as in the cases where the link comes first.
  cases.push_back({"a file, then a link over its folder",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add("overrides/saves/w/level.dat", "w")
                                 .add_symlink("overrides/saves", "/")),
                   "unsafe path in modpack: saves/w/level.dat"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.zip.write(pack);
    EXPECT_EQ(error_of([&] { extract_mrpack_overrides(pack, inst); }), c.error);
    EXPECT_TRUE(fs::is_empty(inst));
  }
}

TEST_F(Overrides, NeverWritesThroughALink) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  // config leads to an existing folder, while options.txt points at a file that does not exist.
  // Writing through the first would put a.txt in `outside`, and writing through the second would
  // create target.txt there, so an empty `outside` at the end rules out both.
  fs::create_directory_symlink(outside, inst / "config");
  fs::create_symlink(outside / "target.txt", inst / "options.txt");
  test::RawZipBuilder().add("overrides/config/a.txt", "A").write(pack);
  EXPECT_NE(error_of([&] { extract_mrpack_overrides(pack, inst); }), "no error");
  test::RawZipBuilder().add("overrides/options.txt", "O").write(pack);
  EXPECT_NE(error_of([&] { extract_mrpack_overrides(pack, inst); }), "no error");
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace tw::mrpack
