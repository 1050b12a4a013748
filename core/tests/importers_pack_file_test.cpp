/*
 * Builds small pack archives in a temporary folder and checks what the importer reports about
 * them: kind, name, versions, counts, worlds, notes, or the sentence of the error. Most tests go
 * through open_pack_file and look either at the record itself or at its JSON form, while one calls
 * pack_layout directly to pin down the kind and the root folder inside the zip. The expected texts
 * are exact, so rewording a note or an error, or reordering the JSON fields, breaks tests here.
 * Tables of cases reuse one file path within a test, so an archive must be written again before it
 * is opened.
 */
#include "importers/pack_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"
#include "support/errors.hpp"

namespace tw::importers {
namespace {

namespace fs = std::filesystem;

using test::error_of;

// The fixture gives each test its own temporary folder, so the fixed file names used in different
// tests do not collide.
struct PackFiles : ::testing::Test {
  test::TempDir dir;

  // Writes the zip under the given file name, opens it as a pack and returns the inspection as
  // JSON. The file name matters beyond the path, since a pack without a name of its own is named
  // after it.
  std::string inspect(const std::string& file, const test::ZipBuilder& zip) {
    const fs::path p = dir / file;
    zip.write(p);
    std::string json = record::write_json(open_pack_file(p));
    // The path is the temporary folder's; the goldens name only the file.
    const std::string full = p.string();
    // The path must appear in the JSON exactly as written on disk. If it did not, find would
    // return npos and replace would throw std::out_of_range, failing the test rather than
    // comparing a wrong text.
    json.replace(json.find(full), full.size(), file);
    return json;
  }
};

// One full record for each of the six kinds, compared as a whole string, so a new, renamed or
// moved field shows up here at once.
TEST_F(PackFiles, GoldenRecordsForTheSixKinds) {
  // The index wins although manifest.json also carries the CurseForge marker. The 3 mods are the
  // two listed paths under mods/ plus overrides/mods/local.jar; modsx/c.jar, the numeric path and
  // the bare "x" do not count. The listed resource pack is not counted either, so resourcepacks is
  // 0. Two files under saves/World still make one world.
  test::ZipBuilder modrinth;
  modrinth.add("modrinth.index.json",
               R"({"name": "Speed", "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.11"},
                  "files": [{"path": "mods/a.jar"}, {"path": "mods/b.jar"}, {"path": "modsx/c.jar"},
                            {"path": "resourcepacks/r.zip"}, {"path": 5}, "x"]})")
      .add("manifest.json", R"({"minecraftModpack": true})")
      .add("overrides/mods/local.jar", "j")
      .add("overrides/options.txt", "o")
      .add("overrides/saves/World/level.dat", "l")
      .add("overrides/saves/World/region/r.0.0.mca", "r");
  EXPECT_EQ(inspect("speed.mrpack", modrinth),
            R"({"launcher":"Modrinth pack","kind":"mrpack","name":"Speed","path":"speed.mrpack","minecraft":"1.20.1","loader":"0.15.11",)"
            R"("mods":3,"resourcepacks":0,"shaderpacks":0,"worlds":["World"],"has_options":true,"has_servers":false,)"
            R"("has_config":false,"schematics":0,"notes":[]})");

  // The 2 mods are b.jar and the switched-off a.jar.disabled. The two jars in mods/dependencies
  // stay out of that count and appear only in a note, and s.zip.txt is no shader pack because of
  // its ending. The forge loader leaves loader null and adds the first note; the order of the
  // notes is part of the expectation.
  test::ZipBuilder lunar;
  lunar.add("metadata.json", R"({"name": "PvP", "gameVersion": "1.8.9", "loaders": ["forge"]})")
      .add("overrides/mods/a.jar.disabled", "j")
      .add("overrides/mods/b.jar", "j")
      .add("overrides/mods/dependencies/lib.jar", "j")
      .add("overrides/mods/dependencies/lib2.jar", "j")
      .add("overrides/shaderpacks/s.zip", "s")
      .add("overrides/shaderpacks/s.zip.txt", "s");
  EXPECT_EQ(
      inspect("lunar.zip", lunar),
      R"({"launcher":"Lunar pack","kind":"lunar","name":"PvP","path":"lunar.zip","minecraft":"1.8.9","loader":null,"mods":2,)"
      R"("resourcepacks":0,"shaderpacks":1,"worlds":[],"has_options":false,"has_servers":false,"has_config":false,)"
      R"("schematics":0,"notes":["This Lunar profile does not use Fabric, so its mods are skipped. Packs and shaders )"
      R"(still come across.","1 of its mods are switched off in Lunar; they come across switched off.","2 library )"
      R"(files Lunar unpacked from inside its mods (mods/dependencies) are left out: Fabric loads them from the mods )"
      R"(themselves.","Lunar's built-in mods and Lunar's own settings stay in Lunar. Worlds and options.txt are in )"
      R"(your .minecraft folder: bring them with From other launchers."]})");

  // A metadata.json without gameVersion does not make a Lunar pack, so its name is ignored.
  // Content lies at the top of the zip here, not under overrides/. Schematics are counted at any
  // depth shown, but the folder entry schematics/deep/ is not one, which gives 2.
  test::ZipBuilder own;
  own.add("tarnwick-pack.json", R"({"name": "Mine", "minecraft": "1.21", "fabric_loader": "0.16.0"})")
      .add("metadata.json", R"({"name": "not lunar"})")
      .add("config/sodium.json", "{}")
      .add("schematics/a.litematic", "s")
      .add("schematics/deep/b.litematic", "s")
      .add("schematics/deep/", "");
  EXPECT_EQ(inspect("mine.tarnwickpack", own),
            R"({"launcher":"Tarnwick pack","kind":"tarnwick","name":"Mine","path":"mine.tarnwickpack","minecraft":"1.21",)"
            R"("loader":"0.16.0","mods":0,"resourcepacks":0,"shaderpacks":0,"worlds":[],"has_options":false,)"
            R"("has_servers":false,"has_config":true,"schematics":2,"notes":[]})");

  // The first loader listed decides, even though the second is marked primary, so this is a Forge
  // pack. The three empty file entries count towards the download note but not towards mods. A
  // folder with pack.mcmeta counts as a resource pack beside a.zip, while readme.txt does not,
  // giving 2.
  test::ZipBuilder curse;
  curse.add("manifest.json", R"({"minecraftModpack": 1, "name": "Forged", "minecraft": {"version": "1.20.1",
             "modLoaders": [{"id": "forge-47.2.0", "primary": false}, {"id": "fabric-0.15.0", "primary": true}]},
             "files": [{}, {}, {}]})")
      .add("overrides/resourcepacks/a.zip", "r")
      .add("overrides/resourcepacks/readme.txt", "r")
      .add("overrides/resourcepacks/folder/pack.mcmeta", "r");
  EXPECT_EQ(inspect("forged.zip", curse),
            R"({"launcher":"CurseForge pack","kind":"curseforge","name":"Forged","path":"forged.zip","minecraft":"1.20.1","loader":null,)"
            R"("mods":0,"resourcepacks":2,"shaderpacks":0,"worlds":[],"has_options":false,"has_servers":false,)"
            R"("has_config":false,"schematics":0,"notes":["This modpack uses forge-47.2.0; its mods do not run on )"
            R"(Fabric and are skipped. Packs, worlds and settings still come across.","3 mods in this pack are )"
            R"(CurseForge downloads. CurseForge lets only the apps it approves download them, so they are listed )"
            R"(after the import for you to add from the CurseForge website or through Browse."]})");

  // The first net.minecraft component wins, so the version is 1.20.4 and not 9, and the stray 3 in
  // the list is passed over. The CRLF ending must not stay on the name. With both folders present
  // .minecraft is used and minecraft ignored; only jars directly in mods count, so sub/b.jar adds
  // nothing and mods is 1.
  test::ZipBuilder prism;
  prism.add("MyPack/mmc-pack.json", R"({"components": [3, {"uid": "net.minecraft", "version": "1.20.4"},
             {"uid": "net.fabricmc.fabric-loader", "version": "0.15.7"}, {"uid": "net.minecraft", "version": "9"}]})")
      .add("MyPack/instance.cfg", "InstanceType=OneSix\r\nname=My Pack\r\nnotes=\r\n")
      .add("MyPack/.minecraft/mods/a.jar", "j")
      .add("MyPack/.minecraft/mods/readme.txt", "t")
      .add("MyPack/.minecraft/mods/sub/b.jar", "j")
      .add("MyPack/.minecraft/servers.dat", "s")
      .add("MyPack/minecraft/mods/ignored.jar", "j");
  EXPECT_EQ(inspect("mypack.zip", prism),
            R"({"launcher":"Prism instance","kind":"multimc","name":"My Pack","path":"mypack.zip","minecraft":"1.20.4",)"
            R"("loader":"0.15.7","mods":1,"resourcepacks":0,"shaderpacks":0,"worlds":[],"has_options":false,)"
            R"("has_servers":true,"has_config":false,"schematics":0,"notes":[]})");

  // With no manifest the single top folder game/ becomes the root. The worlds come back sorted
  // rather than in archive order, and saves/level.dat is no world because no folder holds it. Only
  // the last extension is cut from the file name, so pack.final.zip is named pack.final.
  test::ZipBuilder folder;
  folder.add("game/saves/b/level.dat", "l")
      .add("game/saves/A/level.dat", "l")
      .add("game/saves/level.dat", "l")
      .add("game/options.txt", "o");
  EXPECT_EQ(inspect("pack.final.zip", folder),
            R"({"launcher":"Game folder","kind":"zip","name":"pack.final","path":"pack.final.zip","minecraft":null,"loader":null,)"
            R"("mods":0,"resourcepacks":0,"shaderpacks":0,"worlds":["A","b"],"has_options":true,"has_servers":false,)"
            R"("has_config":false,"schematics":0,"notes":[]})");
}

// Asks pack_layout itself for the kind and the root, the prefix inside the zip under which the
// game files lie. Nothing has to be importable at this level, so a row can be as small as the rule
// it shows.
TEST_F(PackFiles, KindRulesInTheirOrder) {
  struct Case {
    test::ZipBuilder zip;
    // The expected prefix, ending in a slash, or empty when the files lie at the top of the zip.
    std::string root;
    formats::PackKind kind;
  };
  using K = formats::PackKind;
  // Starts a fresh builder for each row, so no entries carry over from one archive to the next.
  auto zip = [] { return test::ZipBuilder(); };
  // The rows follow the precedence: a manifest.json without the CurseForge marker falls through to
  // the next rule, and mmc-pack.json counts only one folder deep, so a/b/mmc-pack.json leaves a
  // plain zip with the shared root a/. Without a .minecraft entry the Prism root is x/minecraft/,
  // even if no such entry exists. A shared top folder becomes the root only if no usable entry
  // lies outside it, which is why top/a.txt beside b.txt gives an empty root.
  const Case cases[] = {
      {zip().add("manifest.json", "minecraftModpack").add("modrinth.index.json", "{}"), "overrides/", K::mrpack},
      {zip().add("metadata.json", R"({"gameVersion": "1"})"), "overrides/", K::lunar},
      {zip().add("metadata.json", R"({"version": "1"})").add("tarnwick-pack.json", "{}"), "", K::tarnwick},
      {zip().add("manifest.json", R"({"other": 1})").add("x/mmc-pack.json", "{}"), "x/minecraft/", K::multimc},
      {zip().add("MyPack/mmc-pack.json", "{}").add("MyPack/.minecraft/", ""), "MyPack/.minecraft/", K::multimc},
      {zip().add("a/b/mmc-pack.json", "{}").add("a/c.txt", ""), "a/", K::zip},
      // A file that only ends like the manifest is a game folder's own.
      {zip().add("config/backup-mmc-pack.json", "{}").add("options.txt", "").add("mods/a.jar", ""), "", K::zip},
      {zip().add("old-mmc-pack.json", "{}").add("options.txt", ""), "", K::zip},
      {zip().add("top/a.txt", "").add("other/b.txt", ""), "", K::zip},
      {zip().add("top/a.txt", "").add("b.txt", ""), "", K::zip},
      // Names the unpacking passes over never decide the root, so it never
      // leaves the unpack folder.
      {zip().add("../mmc-pack.json", "{}").add("../minecraft/options.txt", ""), "", K::zip},
      {zip().add("../x/a.txt", "").add("../x/b.txt", ""), "", K::zip},
      {zip().add("../evil.txt", "").add("pack/options.txt", "").add("pack/mods/a.jar", ""), "pack/", K::zip},
      {zip().add("pack/../../x.txt", "").add("pack/a.txt", ""), "pack/", K::zip},
      {zip().add("/abs/a.txt", "").add("/abs/b.txt", ""), "", K::zip},
      {zip().add("..\\x/a.txt", "").add("..\\x/b.txt", ""), "", K::zip},
  };
  // Each row overwrites k.zip, and the reader of the previous row is gone by then because it lives
  // inside the loop body.
  for (const auto& c : cases) {
    const fs::path p = dir / "k.zip";
    c.zip.write(p);
    files::ZipReader reader(files::RegularFile::open(p));
    const PackLayout layout = pack_layout(reader, zip_entry_names(reader));
    // The two checks print each other's expected value, so a failure of either one names the row
    // it came from.
    EXPECT_EQ(layout.kind, c.kind) << c.root;
    EXPECT_EQ(layout.root, c.root) << record::enum_text(c.kind);
  }
  // An archive without entries (libzip writes no file for one).
  test::RawZipBuilder().write(dir / "empty.zip");
  // With no entries there is no first name and no shared folder to look at, and the layout still
  // has to settle on the fallback kind. Refusing such an archive is left to open_pack_file, as the
  // Failures test shows.
  files::ZipReader empty(files::RegularFile::open(dir / "empty.zip"));
  EXPECT_EQ(pack_layout(empty, zip_entry_names(empty)).kind, K::zip);
}

// A pack is what its entries say, whatever its file is named: a Modrinth
// pack saved as .zip is still a Modrinth pack, a game folder saved as
// .mrpack still a game folder, and the label follows the kind.
TEST_F(PackFiles, TheKindComesFromTheEntriesNotTheName) {
  using K = formats::PackKind;
  // The least content that makes each kind. The Lunar, Tarnwick and CurseForge archives hold
  // nothing but their manifest and still open, whereas a plain game folder needs something to
  // import, hence its options.txt.
  const std::pair<test::ZipBuilder, K> packs[] = {
      {test::ZipBuilder().add("modrinth.index.json", R"({"name": "M"})").add("overrides/options.txt", "o"), K::mrpack},
      {test::ZipBuilder().add("metadata.json", R"({"gameVersion": "1.8.9"})"), K::lunar},
      {test::ZipBuilder().add("tarnwick-pack.json", "{}"), K::tarnwick},
      {test::ZipBuilder().add("manifest.json", R"({"minecraftModpack": 1})"), K::curseforge},
      {test::ZipBuilder().add("I/mmc-pack.json", "{}").add("I/.minecraft/options.txt", "o"), K::multimc},
      {test::ZipBuilder().add("options.txt", "o"), K::zip},
  };
  for (const auto& [zip, kind] : packs) {
    // Six names for six kinds, 36 combinations, including a name with no extension and one in
    // capitals, so neither a missing nor an unusual ending may sway the result.
    for (const char* name : {"p.mrpack", "p.zip", "p.tarnwickpack", "p.lcpack", "p", "p.MRPACK"}) {
      SCOPED_TRACE(fmt::format("{} as {}", record::enum_text(kind), name));
      zip.write(dir / name);
      const ImportInspection seen = open_pack_file(dir / name);
      EXPECT_EQ(seen.kind, kind);
      EXPECT_EQ(seen.launcher, formats::kind_label(kind));
    }
  }
}

// A manifest that cannot be parsed, or that lacks the expected values, still leaves its pack
// recognised and open; only the details drawn from it are missing.
TEST_F(PackFiles, ManifestsThatDoNotReadOnlyDecideTheNotes) {
  const fs::path p = dir / "broken.mrpack";
  test::ZipBuilder().add("modrinth.index.json", "{not json").add("overrides/options.txt", "o").write(p);
  const ImportInspection modrinth = open_pack_file(p);
  // The name falls back to the file name without its extension, and the unreadable index counts as
  // one without a Fabric loader, which brings the note below.
  EXPECT_EQ(modrinth.name, "broken");
  EXPECT_EQ(modrinth.notes, std::vector<std::string>{"This modpack is not for Fabric; its mods will not run here."});

  // A loader id of exactly "fabric-" is an empty loader and no note; an empty id neither.
  test::ZipBuilder()
      .add("manifest.json", R"({"minecraftModpack": 1, "minecraft": {"modLoaders": [{"id": "fabric-"}]}})")
      .write(p);
  // Stripping the prefix from "fabric-" leaves an empty text. The loader is therefore present but
  // empty, which differs from nullopt: the pack still counts as Fabric and gets no note.
  const ImportInspection fabric = open_pack_file(p);
  EXPECT_EQ(fabric.loader, std::optional<std::string>(""));
  EXPECT_TRUE(fabric.notes.empty());
  test::ZipBuilder().add("manifest.json", R"({"minecraftModpack": 1, "minecraft": {"modLoaders": [{"id": ""}]}})").write(p);
  EXPECT_TRUE(open_pack_file(p).notes.empty());

  // A Prism zip stored with backslashes: its manifests are read by the
  // names that made it the kind.
  test::RawZipBuilder()
      .add("Inst\\mmc-pack.json", R"({"components": [{"uid": "net.minecraft", "version": "1.20"},
             {"uid": "net.fabricmc.fabric-loader", "version": "0.15.7"}]})")
      .add("Inst\\instance.cfg", "name=Named")
      .add("Inst\\minecraft\\options.txt", "o")
      .add("Inst\\minecraft\\mods\\a.jar", "j")
      .write(dir / "back.zip");
  // Kind detection and the reading of the manifests must agree on how a stored name is matched. If
  // only detection accepted backslashes, the pack would still be a Prism instance but lose its
  // name and versions. The cfg line here also ends without a line break and must still be read.
  const ImportInspection prism = open_pack_file(dir / "back.zip");
  EXPECT_EQ(prism.launcher, "Prism instance");
  EXPECT_EQ(prism.name, "Named");
  EXPECT_EQ(prism.minecraft, std::optional<std::string>("1.20"));
  EXPECT_EQ(prism.loader, std::optional<std::string>("0.15.7"));
  EXPECT_EQ(prism.mods, 1u);
  EXPECT_TRUE(prism.has_options);
}

// "{}," a few hundred thousand times is a few kilobytes once zipped. Each
// kind's manifest is bound in the values it may hold (far above any real
// pack) and in bytes; beyond either the inspection refuses the pack with a
// sentence naming the file, instead of reading it into as many records.
TEST_F(PackFiles, ManifestsBeyondAnyRealSizeAreRefusedWithASentence) {
  // Builds a JSON list of n empty objects; for n = 3 the text is [{},{},{}].
  auto empties = [](std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += i == 0 ? "{}" : ",{}";
    return list + "]";
  };
  // Three times the bound of 100000 values but only 900,001 bytes of text (600,000 for the braces,
  // 299,999 commas, 2 brackets), so it is the value count that trips and not the limit of 64 MiB.
  const std::string many = empties(300'000);
  auto refusal = [](const std::string& file) {
    return file + " holds more than 100000 values, far more than any real one, so it was not read.";
  };
  struct Case {
    std::string file;
    test::ZipBuilder zip;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"modrinth.mrpack",
                   test::ZipBuilder().add("modrinth.index.json",
                                          R"({"formatVersion": 1, "game": "minecraft", "name": "Bomb", )"
                                          R"("dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.11"}, )"
                                          R"("files": )" + many + "}"),
                   refusal("modrinth.index.json")});
  cases.push_back({"curseforge.zip",
                   test::ZipBuilder().add("manifest.json", R"({"manifestType": "minecraftModpack", "name": "Bomb", )"
                                                           R"("minecraft": {"version": "1.20.1"}, "files": )" +
                                                               many + "}"),
                   refusal("manifest.json")});
  cases.push_back({"prism.zip",
                   test::ZipBuilder()
                       .add("Bomb/mmc-pack.json", R"({"formatVersion": 1, "components": )" + many + "}")
                       .add("Bomb/instance.cfg", "name=Bomb\n")
                       .add("Bomb/.minecraft/options.txt", "fov:1.0\n"),
                   refusal("mmc-pack.json")});
  cases.push_back({"lunar.zip",
                   test::ZipBuilder().add("metadata.json", R"({"name": "Bomb", "gameVersion": "1.20.1", )"
                                                           R"("loaders": ["fabric"], "mods": )" + many + "}"),
                   refusal("metadata.json")});
  // Bytes: an index larger than 64 MiB (white space, to keep it small zipped).
  cases.push_back({"spaces.mrpack",
                   test::ZipBuilder().add("modrinth.index.json",
                                          R"({"name": "Wide", "files": [])" + std::string(65u << 20, ' ') + "}"),
                   "modrinth.index.json is larger than 64 MiB, far more than any real one, so it was not read."});
  // The last case works the other way round from the others: it holds hardly any values, but its
  // 65 MiB of spaces put it just past the byte limit, so each bound is seen to work without the
  // other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    c.zip.write(dir / c.file);
    // Confirms that the archive on disk stays under 200 KiB. The refusal must therefore come from
    // what the manifest unpacks to, since the size of the zip gives no hint of it.
    EXPECT_LT(fs::file_size(dir / c.file), 200u << 10);
    EXPECT_EQ(error_of([&] { open_pack_file(dir / c.file); }), c.error);
  }

  // A real-shaped index of a thousand mods is nowhere near the bound.
  std::string files;
  // The zero-padded numbers give the hashes their real lengths, 40 digits for SHA-1 and 128 for
  // SHA-512. One entry holds about 11 values counting its objects and lists, so a thousand make
  // roughly 11,000, near a ninth of the bound.
  for (int i = 0; i < 1000; ++i) {
    files += fmt::format(R"({}{{"path": "mods/mod-{}.jar", "hashes": {{"sha1": "{:040}", "sha512": "{:0128}"}},)"
                         R"( "env": {{"client": "required", "server": "required"}},)"
                         R"( "downloads": ["https://cdn.modrinth.com/data/AAAA/versions/{}/mod-{}.jar"],)"
                         R"( "fileSize": {}}})",
                         i == 0 ? "" : ",", i, i, i, i, i, 1000 + i);
  }
  test::ZipBuilder()
      .add("modrinth.index.json", R"({"formatVersion": 1, "game": "minecraft", "versionId": "1", "name": "Big", )"
                                  R"("dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.11"}, "files": [)" +
                                      files + "]}")
      .write(dir / "big.mrpack");
  // The exact count shows that the index was read to its end and not cut short at some limit.
  EXPECT_EQ(open_pack_file(dir / "big.mrpack").mods, 1000u);
}

// The index as the Modrinth app exports it, with one mod and one resource
// pack; each case changes one part of it the way a damaged or hand-made
// pack does. What the inspection shows for it is what it showed when the
// index was read by hand, where a plain record read would differ.
TEST_F(PackFiles, ModrinthIndexReadLeniently) {
  // Pastes raw JSON text into the index, so a case can put in a wrong type or a repeated key that
  // a JSON writer would not produce. The name argument is a whole member with its trailing comma,
  // or empty to leave the name out.
  auto index = [](const std::string& name, const std::string& dependencies, const std::string& files) {
    return R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "2.4.0",)" + name + R"(
  "summary": "Smooth frames on modest machines.",
  "files": )" + files + R"(,
  "dependencies": )" + dependencies + "\n}";
  };
  const std::string name = R"(
  "name": "Quick Frames",)";
  const std::string deps = R"({"minecraft": "1.20.1", "fabric-loader": "0.15.11"})";
  // Only the first path lies under mods/, so cases that use this list expect 1 mod.
  const std::string files = R"([
    {
      "path": "mods/fastlight-0.5.8.jar",
      "hashes": {"sha1": "4ce4e4b1", "sha512": "9a1b7f3c"},
      "env": {"client": "required", "server": "unsupported"},
      "downloads": ["https://cdn.modrinth.com/data/AbCd1234/versions/0.5.8/fastlight-0.5.8.jar"],
      "fileSize": 943640
    },
    {
      "path": "resourcepacks/clear-glass.zip",
      "hashes": {"sha1": "77aa01", "sha512": "88bb02"},
      "downloads": ["https://cdn.modrinth.com/data/EfGh5678/versions/1.0/clear-glass.zip"],
      "fileSize": 1024
    }
  ])";
  const std::string not_fabric = "This modpack is not for Fabric; its mods will not run here.";
  using Text = std::optional<std::string>;
  struct Case {
    std::string index;
    std::string name;
    Text minecraft;
    Text loader;
    std::uint64_t mods;
    std::vector<std::string> notes;
  };
  // When a key is repeated the last value counts, even if it is unusable: "Old" followed by 7
  // gives no name, not "Old". An empty name is still text and is kept. In the row expecting 2
  // mods, the bare path "mods/" counts because only the prefix is checked, the second entry ends
  // with the path 1 and does not count, and the third ends with mods/b.jar and does.
  const Case cases[] = {
      {index(name, deps, files), "Quick Frames", "1.20.1", "0.15.11", 1, {}},
      // No name, or one that is no text: the file's own name stays.
      {index("", deps, files), "pack", "1.20.1", "0.15.11", 1, {}},
      {index(R"("name": null,)", deps, files), "pack", "1.20.1", "0.15.11", 1, {}},
      {index(R"("name": ["Quick"],)", deps, files), "pack", "1.20.1", "0.15.11", 1, {}},
      {index(R"("name": "",)", deps, files), "", "1.20.1", "0.15.11", 1, {}},
      {index(R"("name": "Old", "name": 7,)", deps, files), "pack", "1.20.1", "0.15.11", 1, {}},
      // A loader version that is no text is no loader at all.
      {index(name, R"({"minecraft": "1.20.1", "fabric-loader": 0.15})", files), "Quick Frames", "1.20.1",
       std::nullopt, 1, {not_fabric}},
      {index(name, R"({"minecraft": "1.20.1", "fabric-loader": "0.15.11", "fabric-loader": null})", files),
       "Quick Frames", "1.20.1", std::nullopt, 1, {not_fabric}},
      {index(name, R"({"minecraft": ["1.20.1"], "quilt-loader": "0.26.0"})", files), "Quick Frames", std::nullopt,
       std::nullopt, 1, {not_fabric}},
      {index(name, R"(["1.20.1"])", files), "Quick Frames", std::nullopt, std::nullopt, 1, {not_fabric}},
      // Files that are no list, or entries without a text path, count nothing.
      {index(name, deps, R"({"path": "mods/a.jar"})"), "Quick Frames", "1.20.1", "0.15.11", 0, {}},
      {index(name, deps, R"([{"path": "mods/"}, {"path": "mods/a.jar", "path": 1}, {"path": "a", "path": "mods/b.jar"}])"),
       "Quick Frames", "1.20.1", "0.15.11", 2, {}},
      // What makes the install refuse a pack does not hide what it holds.
      {R"({"formatVersion": "1", "name": "Quick Frames", "dependencies": )" + deps + "}", "Quick Frames", "1.20.1",
       "0.15.11", 0, {}},
  };
  for (const auto& c : cases) {
    // The expected name "pack" in the table comes from this file name, so the two must change
    // together.
    const fs::path p = dir / "pack.mrpack";
    test::ZipBuilder().add("modrinth.index.json", c.index).write(p);
    const ImportInspection seen = open_pack_file(p);
    EXPECT_EQ(seen.launcher, "Modrinth pack");
    EXPECT_EQ(seen.name, c.name) << c.index;
    EXPECT_EQ(seen.minecraft, c.minecraft) << c.index;
    EXPECT_EQ(seen.loader, c.loader) << c.index;
    EXPECT_EQ(seen.mods, c.mods) << c.index;
    EXPECT_EQ(seen.notes, c.notes) << c.index;
  }
}

// A manifest.json as the CurseForge app exports it, and the same changed the
// ways a hand-made one is.
TEST_F(PackFiles, CurseForgeManifestReadLeniently) {
  // The minecraft argument is pasted in unchecked, which lets a case append a second "minecraft"
  // member after the first one.
  auto manifest = [](const std::string& minecraft, const std::string& name, const std::string& files) {
    return R"({
  "minecraft": )" + minecraft + R"(,
  "manifestType": "minecraftModpack",
  "manifestVersion": 1,)" + name + R"(
  "version": "1.2",
  "author": "someone",
  "files": )" + files + R"(,
  "overrides": "overrides"
})";
  };
  // The loader is expected as 0.15.11: the id carries a "fabric-" prefix that the inspection
  // removes.
  const std::string game = R"({"version": "1.20.1", "modLoaders": [{"id": "fabric-0.15.11", "primary": true}]})";
  const std::string name = R"(
  "name": "Cosy Valley",)";
  const std::string files = R"([{"projectID": 306612, "fileID": 4707925, "required": true},
                                {"projectID": 394468, "fileID": 4638287, "required": true}])";
  const std::string downloads =
      "2 mods in this pack are CurseForge downloads. CurseForge lets only the apps it approves download them, so they "
      "are listed after the import for you to add from the CurseForge website or through Browse.";
  const std::string forge =
      "This modpack uses forge-47.2.0; its mods do not run on Fabric and are skipped. Packs, worlds and settings "
      "still come across.";
  using Text = std::optional<std::string>;
  // Holds no mod count, because files listed in a CurseForge manifest are downloads that show up
  // in the notes and not in mods.
  struct Case {
    std::string manifest;
    std::string name;
    Text minecraft;
    Text loader;
    std::vector<std::string> notes;
  };
  // A loader note needs a first loader whose id is text and names something other than Fabric. A
  // plain string, a numeric id or a missing list gives no loader and no note, unlike a Modrinth
  // index, where a missing loader does bring one. A repeated "minecraft" replaces the first as a
  // whole: the version becomes 1.19.2 and the earlier loader is gone, not merged in.
  const Case cases[] = {
      {manifest(game, name, files), "Cosy Valley", "1.20.1", "0.15.11", {downloads}},
      {manifest(game, "", "[]"), "cv", "1.20.1", "0.15.11", {}},
      {manifest(game, R"("name": 3,)", "[]"), "cv", "1.20.1", "0.15.11", {}},
      {manifest(game, R"("name": "A", "name": null,)", "[]"), "cv", "1.20.1", "0.15.11", {}},
      // Only the first loader counts, even when it is no record.
      {manifest(R"({"version": "1.20.1", "modLoaders": [{"id": "forge-47.2.0"}, {"id": "fabric-0.15.11"}]})", name,
                "[]"),
       "Cosy Valley", "1.20.1", std::nullopt, {forge}},
      {manifest(R"({"version": "1.20.1", "modLoaders": ["fabric-0.15.11", {"id": "fabric-0.15.11"}]})", name, "[]"),
       "Cosy Valley", "1.20.1", std::nullopt, {}},
      {manifest(R"({"version": 1.2, "modLoaders": [{"id": 5}]})", name, "[]"), "Cosy Valley", std::nullopt,
       std::nullopt, {}},
      {manifest(R"({"version": "1.20.1", "modLoaders": {"id": "fabric-0.15.11"}})", name, "[]"), "Cosy Valley",
       "1.20.1", std::nullopt, {}},
      {manifest(R"("1.20.1")", name, "[]"), "Cosy Valley", std::nullopt, std::nullopt, {}},
      {manifest(game + R"(, "minecraft": {"version": "1.19.2"})", name, "[]"), "Cosy Valley", "1.19.2", std::nullopt,
       {}},
      // Every entry of a list counts, whatever it holds; a list that is no list counts none.
      {manifest(game, name, R"([{"projectID": "x"}, 7])"), "Cosy Valley", "1.20.1", "0.15.11", {downloads}},
      {manifest(game, name, R"({"projectID": 306612})"), "Cosy Valley", "1.20.1", "0.15.11", {}},
  };
  for (const auto& c : cases) {
    // Cases without a usable name expect "cv", taken from this file name.
    const fs::path p = dir / "cv.zip";
    test::ZipBuilder().add("manifest.json", c.manifest).write(p);
    const ImportInspection seen = open_pack_file(p);
    EXPECT_EQ(seen.launcher, "CurseForge pack");
    EXPECT_EQ(seen.name, c.name) << c.manifest;
    EXPECT_EQ(seen.minecraft, c.minecraft) << c.manifest;
    EXPECT_EQ(seen.loader, c.loader) << c.manifest;
    EXPECT_EQ(seen.notes, c.notes) << c.manifest;
  }
}

// Zip entry names are bytes and need not be UTF-8, but the world names end up in JSON. The byte
// 0xFF can never occur in UTF-8, so it is shown as U+FFFD, whose three bytes are EF BF BD.
TEST_F(PackFiles, WorldNamesAreShownAsText) {
  test::RawZipBuilder().add("saves/W\xff/level.dat", "l").add("options.txt", "o").write(dir / "w.zip");
  EXPECT_EQ(open_pack_file(dir / "w.zip").worlds, std::vector<std::string>{"W\xef\xbf\xbd"});
}

// The first checks cover files that cannot be opened or are not zips; those after them cover
// readable zips that hold nothing to import.
TEST_F(PackFiles, Failures) {
  EXPECT_EQ(error_of([&] { open_pack_file(dir / "none.zip"); }), "open the file: No such file or directory");
  test::write_file(dir / "text.mrpack", "hello");
  EXPECT_EQ(error_of([&] { open_pack_file(dir / "text.mrpack"); }),
            "This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive");
  const fs::path fifo = dir / "x.zip";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // blocking open would hang the test instead of failing it. ASSERT stops the test if the FIFO
  // cannot be made, since the next check would then meet a missing file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { open_pack_file(fifo); }), "open the file: not a regular file");
  // The explicit length 2 keeps the NUL byte in the string. A path cut off at that byte would name
  // text.mrpack, which exists, and give the "Not a zip archive" error; the expected text shows
  // that the whole path is refused instead.
  EXPECT_EQ(error_of([&] { open_pack_file((dir / "text.mrpack").string() + std::string("\0x", 2)); }),
            "open the file: Invalid argument");

  const std::string nothing = "Nothing to import in this zip: no mods, packs, worlds or options.txt.";
  // Returns the error text, or "no error" if the pack opens, so the same helper serves the last
  // check, where opening must succeed.
  auto fails_empty = [&](const test::ZipBuilder& zip) {
    zip.write(dir / "e.zip");
    return error_of([&] { open_pack_file(dir / "e.zip"); });
  };
  test::RawZipBuilder().write(dir / "none-at-all.zip");
  EXPECT_EQ(error_of([&] { open_pack_file(dir / "none-at-all.zip"); }), nothing);
  // A server list alone is not enough to import, although the inspection does report it as
  // has_servers.
  EXPECT_EQ(fails_empty(test::ZipBuilder().add("servers.dat", "s")), nothing);
  // Since mods/ is the only top folder it is taken as the root, just as pack/ would be. The jars
  // then lie directly at that root and not in a mods folder below it, so none is found.
  EXPECT_EQ(fails_empty(test::ZipBuilder().add("mods/a.jar", "j").add("mods/b.jar", "j")), nothing);
  // An empty config folder entry is enough to make the difference from the servers.dat case above.
  // The file beside it also keeps config from being the only top folder, which would turn it into
  // the root.
  EXPECT_EQ(fails_empty(test::ZipBuilder().add("servers.dat", "s").add_dir("config")), "no error");
}

}  // namespace
}  // namespace tw::importers
