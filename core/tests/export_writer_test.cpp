#include "export/writer.hpp"

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/digest.hpp"
#include "content/mod_json.hpp"
#include "files/atomic_file.hpp"
#include "importers/pack_file.hpp"
#include "packs/mrpack/index.hpp"
#include "packs/pack_kind.hpp"
#include "record/json_value.hpp"
#include "modrinth_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/mount_namespace.hpp"
#include "support/small_disk.hpp"

namespace tw::exports {
namespace {

namespace fs = std::filesystem;
using modrinth::testing::error_of;
using modrinth::testing::error_of_call;
using modrinth::testing::run;
using test::read_file;
using test::write_file;

std::string shell(const std::string& command) { return test::command_output(command); }

instance::InstanceMeta fixture_meta() {
  instance::InstanceMeta meta;
  meta.name = "Über Pack!";
  meta.minecraft = "1.21.1";
  meta.fabric_loader = "0.16.9";
  meta.memory_mb = 6144;
  meta.window_mode = "windowed";
  return meta;
}

ExportOptions all_on(std::string format) {
  ExportOptions o;
  o.format = std::move(format);
  o.mods = o.resourcepacks = o.shaderpacks = o.config = o.options = o.servers = o.screenshots = true;
  o.worlds = {"World One", "..", "a/b", "", "."};
  o.version = "  2.1 ";
  o.summary = " as is ";
  return o;
}

class ExportWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(inst / "mods" / "sodium.jar", "sodium bytes");
    write_file(inst / "mods" / "off.jar.disabled", "off");
    write_file(inst / "mods" / "tarnwick-client-2.jar", "ours");
    write_file(inst / "mods" / "tarnwick-bench.jar", "ours too");
    fs::create_directories(inst / "mods" / "unpacked");
    write_file(inst / "resourcepacks" / "faithful.zip", "pack bytes");
    write_file(inst / "shaderpacks" / "tarnwick-bench.jar", "shader bytes");
    write_file(inst / "config" / "a.txt", "alpha");
    write_file(inst / "config" / "account.json", "{\"token\":1}");
    write_file(inst / "options.txt", "fov:90");
    write_file(inst / "servers.dat", "servers");
    write_file(inst / "saves" / "World One" / "account.json", "kept in worlds");
    write_file(inst / "saves" / "Other" / "level.dat", "not chosen");
    write_file(inst / "screenshots" / "s.png", "png");
  }

  ExportResult export_as(const ExportOptions& o, const instance::InstanceMeta& meta = fixture_meta()) {
    return write_export_archive(inst, target, meta, o, read_content_folders(inst, o));
  }

  std::string entry(const std::string& name) {
    return content::JarReader::open_file(target).entry(name, 1 << 20).value_or("<missing>");
  }

  test::TempDir dir;
  asio::thread_pool pool{1};
  fs::path inst = dir / "instances" / "inst";
  fs::path target = dir / "out.zip";
};

// What the data folder lists as export temporaries still to remove.
std::vector<std::string> leftovers_listed(const fs::path& data_dir) {
  const fs::path list = data_dir / "export-temporaries.json";
  if (!fs::exists(list)) return {};
  std::vector<std::string> out;
  for (const auto& item : nlohmann::json::parse(read_file(list))) out.push_back(item.get<std::string>());
  return out;
}

std::vector<std::string> game_files(const std::string& prefix) {
  std::vector<std::string> out;
  for (const char* rel : {"mods/sodium.jar", "resourcepacks/faithful.zip", "shaderpacks/tarnwick-bench.jar",
                          "config/a.txt", "options.txt", "servers.dat", "saves/World One/account.json",
                          "screenshots/s.png"}) {
    out.push_back(prefix.empty() ? rel : prefix + "/" + rel);
  }
  return out;
}

TEST_F(ExportWriter, EachFormatLaysOutItsEntriesInOrderDeflatedAndDatedAtTheFormatsEpoch) {
  struct Case {
    std::string format;
    std::string prefix;
    std::vector<std::string> manifests;
  };
  const Case cases[] = {
      {"mrpack", "overrides", {"modrinth.index.json"}},
      {"curseforge", "overrides", {"manifest.json"}},
      {"multimc", "Über Pack/.minecraft", {"Über Pack/mmc-pack.json", "Über Pack/instance.cfg"}},
      {"tarnwick", "", {"tarnwick-pack.json"}},
      {"zip", "", {}},
      {"MRPACK", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const ExportResult r = export_as(all_on(c.format));
    std::vector<std::string> want = game_files(c.prefix);
    want.insert(want.end(), c.manifests.begin(), c.manifests.end());
    EXPECT_EQ(content::JarReader::open_file(target).entry_names(), want);
    EXPECT_EQ(r.bundled, 8u);
    EXPECT_EQ(r.linked, 0u);
    EXPECT_EQ(r.bytes, fs::file_size(target));
    EXPECT_EQ(r.path, target.string());
    EXPECT_EQ(r.bundled_mods, c.format == "mrpack" ? std::vector<std::string>{"sodium.jar"}
                                                   : std::vector<std::string>{});
    const std::string t = shell("unzip -tq '" + target.string() + "' 2>&1");
    EXPECT_NE(t.find("No errors detected"), std::string::npos) << t;
    const std::string listing = shell("unzip -Z '" + target.string() + "'");
    std::size_t lines = 0;
    for (std::size_t at = listing.find("defN"); at != std::string::npos; at = listing.find("defN", at + 1)) {
      EXPECT_EQ(listing.compare(at, 20, "defN 80-Jan-01 00:00"), 0) << listing;
      ++lines;
    }
    EXPECT_EQ(lines, want.size()) << listing;
    EXPECT_EQ(entry(c.prefix.empty() ? "config/a.txt" : c.prefix + "/config/a.txt"), "alpha");
    if (c.format == "mrpack") {
      const auto index = nlohmann::json::parse(entry("modrinth.index.json"));
      EXPECT_EQ(index["summary"], " as is ");
      EXPECT_EQ(index["versionId"], "2.1");
    }
  }
}

// What an export writes, the inspection takes back as that kind, with the
// instance's name and versions where the format carries them; a format
// word the export does not know gives the plain archive.
TEST_F(ExportWriter, EachFormatInspectsBackAsItsKind) {
  using K = formats::PackKind;
  struct Case {
    std::string format;
    K kind;
    bool carries_instance;
  };
  const Case cases[] = {
      {"mrpack", K::mrpack, true},    {"curseforge", K::curseforge, true}, {"multimc", K::multimc, true},
      {"tarnwick", K::tarnwick, true}, {"zip", K::zip, false},             {"lunar", K::zip, false},
      {"MRPACK", K::zip, false},      {"Modrinth pack", K::zip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(export_kind(c.format), c.kind);
    export_as(all_on(c.format));
    const importers::ImportInspection seen = importers::open_pack_file(target);
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_EQ(seen.launcher, formats::kind_label(c.kind));
    EXPECT_EQ(seen.name, c.carries_instance ? "Über Pack!" : "out");
    EXPECT_EQ(seen.minecraft, c.carries_instance ? std::optional<std::string>("1.21.1") : std::nullopt);
    EXPECT_EQ(seen.loader, c.carries_instance ? std::optional<std::string>("0.16.9") : std::nullopt);
    EXPECT_EQ(seen.mods, 1u);
    EXPECT_EQ(seen.resourcepacks, 1u);
    EXPECT_TRUE(seen.has_options);
    EXPECT_TRUE(seen.has_config);
  }
}

TEST_F(ExportWriter, ManifestsArePrettyWithKeysInByteOrder) {
  instance::InstanceMeta meta = fixture_meta();
  export_as(all_on("tarnwick"), meta);
  EXPECT_EQ(entry("tarnwick-pack.json"), R"({
  "fabric_loader": "0.16.9",
  "format": 1,
  "graphics_preset": null,
  "memory_mb": 6144,
  "minecraft": "1.21.1",
  "name": "Über Pack!",
  "tarnwick_client": true,
  "version": "2.1",
  "window_mode": "windowed"
})");

  ExportOptions none;
  none.format = "curseforge";
  none.version = "   ";
  meta.graphics_preset = "low";
  export_as(none, meta);
  EXPECT_EQ(content::JarReader::open_file(target).entry_names(), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(entry("manifest.json"), R"({
  "author": "",
  "files": [],
  "manifestType": "minecraftModpack",
  "manifestVersion": 1,
  "minecraft": {
    "modLoaders": [
      {
        "id": "fabric-0.16.9",
        "primary": true
      }
    ],
    "version": "1.21.1"
  },
  "name": "Über Pack!",
  "overrides": "overrides",
  "version": "1.0.0"
})");

  none.format = "mrpack";
  const ExportResult r = export_as(none, meta);
  EXPECT_EQ(r.bundled, 0u);
  EXPECT_EQ(entry("modrinth.index.json"), R"({
  "dependencies": {
    "fabric-loader": "0.16.9",
    "minecraft": "1.21.1"
  },
  "files": [],
  "formatVersion": 1,
  "game": "minecraft",
  "name": "Über Pack!",
  "summary": "",
  "versionId": "1.0.0"
})");

  none.format = "zip";
  EXPECT_EQ(export_as(none, meta).bundled, 0u);
  EXPECT_TRUE(content::JarReader::open_file(target).entry_names().empty());
}

// Keys and values as a real Prism Launcher instance with its own memory
// setting has them in its instance.cfg.
constexpr std::string_view kPrismInstanceCfg =
    "[General]\nAutomaticJava=true\nConfigVersion=1.2\nExportAuthor=\nExportName=\nExportOptionalFiles=true\n"
    "ExportSummary=\nExportVersion=1.0.0\nInstanceType=OneSix\nJavaPath=/usr/lib/jvm/java-21/bin/java\n"
    "JoinServerOnLaunch=false\nManagedPack=false\nMaxMemAlloc=6144\nMinMemAlloc=512\nOverrideCommands=false\n"
    "OverrideConsole=false\nOverrideJavaArgs=false\nOverrideJavaLocation=false\nOverrideMemory=true\n"
    "OverrideNativeWorkarounds=false\nOverrideWindow=false\nPermGen=128\niconKey=default\n"
    "lastLaunchTime=1717200000000\nlastTimePlayed=0\nlinkedInstances=[]\nname=Fabric Fun\nnotes=\n"
    "totalTimePlayed=0\n";

std::map<std::string, std::string> cfg_values(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (const auto eq = line.find('='); eq != std::string_view::npos)
      out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return out;
}

TEST_F(ExportWriter, MultimcNamesItsFolderAndKeepsTheConfigToItsLines) {
  ExportOptions o;
  o.format = "multimc";
  instance::InstanceMeta meta = fixture_meta();
  meta.name = "Line\r\nInstanceType=Evil\tx";
  export_as(o, meta);
  const std::string cfg = entry("LineInstanceTypeEvilx/instance.cfg");
  EXPECT_EQ(cfg, "InstanceType=OneSix\nname=LineInstanceType=Evilx\nOverrideMemory=true\nMaxMemAlloc=6144\n");
  // Every key written is one the other launcher keeps, with a value of its
  // form; the memory comes with its switch.
  const auto real = cfg_values(kPrismInstanceCfg);
  for (const auto& [key, value] : cfg_values(cfg)) {
    ASSERT_TRUE(real.contains(key)) << key;
    if (key != "name") {
      EXPECT_EQ(value, real.at(key)) << key;
    }
  }
  EXPECT_EQ(entry("LineInstanceTypeEvilx/mmc-pack.json"), R"({
  "components": [
    {
      "important": true,
      "uid": "net.minecraft",
      "version": "1.21.1"
    },
    {
      "uid": "net.fabricmc.intermediary",
      "version": "1.21.1"
    },
    {
      "uid": "net.fabricmc.fabric-loader",
      "version": "0.16.9"
    }
  ],
  "formatVersion": 1
})");

  meta.name = " *** ";
  meta.minecraft = "26.1";
  export_as(o, meta);
  const auto pack = nlohmann::json::parse(entry("instance/mmc-pack.json"));
  ASSERT_EQ(pack["components"].size(), 2u);
  EXPECT_EQ(pack["components"][1]["uid"], "net.fabricmc.fabric-loader");
}

// A second path to the data folder that no text shows (a bind mount of it)
// still leads inside: an export there would write over an instance's files.
TEST(ExportTarget, TheDataFolderReachedThroughABindMountIsInside) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path bound = dir / "bound";
  const fs::path outside = dir / "out";
  fs::create_directories(data / "instances" / "a" / "config");
  fs::create_directories(bound);
  fs::create_directories(outside);
  const int status = test::in_own_mount_namespace({{data, bound}}, [&] {
    if (!target_in_data_folder(bound / "instances" / "a" / "config" / "x.zip", data)) ::_exit(2);
    if (!target_in_data_folder(bound / "x.zip", data)) ::_exit(3);
    if (!target_in_data_folder(data / "x.zip", data)) ::_exit(4);
    if (target_in_data_folder(outside / "x.zip", data)) ::_exit(5);
    if (target_in_data_folder(dir / "x.zip", data)) ::_exit(6);
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  EXPECT_EQ(status, 0);
  // A folder that is not there is the export's own failure to tell.
  EXPECT_FALSE(target_in_data_folder(dir / "missing" / "x.zip", data));
}

TEST(ExportNames, SanitizeKeepsUnicodeLettersDigitsBlanksDashesUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"Über Pack!", "Über Pack"}, {"***", ""}, {" a-b_c ", " a-b_c "}, {"日本語 ٣", "日本語 ٣"}, {"a/../b", "ab"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_export_name(in), want) << in;
}

TEST(ExportNames, ExportableEntriesDropSwitchedOffFilesAndTheLaunchersJarsOnlyInMods) {
  const std::vector<std::string> names = {"a.jar", "b.jar.disabled", "tarnwick-client-1.jar", "tarnwick-bench.jar",
                                          "Tarnwick-Bench.jar"};
  EXPECT_EQ(exportable_entries(names, "mods"), (std::vector<std::string>{"a.jar", "Tarnwick-Bench.jar"}));
  EXPECT_EQ(exportable_entries(names, "resourcepacks"),
            (std::vector<std::string>{"a.jar", "tarnwick-client-1.jar", "tarnwick-bench.jar", "Tarnwick-Bench.jar"}));
}

TEST_F(ExportWriter, TheCatalogueLinksKnownFilesAndAFailedLookupStoresThem) {
  test::FakeModrinth fake;
  modrinth::Catalogue catalogue{modrinth::testing::test_client(), fake.api()};
  auto mod = test::fake_version("v1", "P1");
  mod["files"] = {fake.host_file("other.jar", "not ours"), fake.host_file("sodium.jar", "sodium bytes")};
  fake.add_version(mod);
  auto pack = test::fake_version("v2", "P2");
  auto pack_file = fake.host_file("faithful.zip", "pack bytes");
  pack_file["hashes"].erase("sha512");
  pack["files"] = {pack_file};
  fake.add_version(pack);

  ExportOptions o;
  o.format = "mrpack";
  o.mods = o.resourcepacks = o.shaderpacks = true;
  fs::create_directories(inst / "empty");
  fs::remove_all(inst / "shaderpacks");
  ExportResult r = run(write_export(pool, inst, target, catalogue, fixture_meta(), o));
  EXPECT_EQ(r.linked, 2u);
  EXPECT_EQ(r.bundled, 0u);
  EXPECT_TRUE(r.bundled_mods.empty());
  EXPECT_EQ(content::JarReader::open_file(target).entry_names(), std::vector<std::string>{"modrinth.index.json"});
  const auto files = nlohmann::json::parse(entry("modrinth.index.json"))["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].dump(), nlohmann::json({{"downloads", {mod["files"][1]["url"]}},
                                             {"env", {{"client", "required"}, {"server", "optional"}}},
                                             {"fileSize", 12},
                                             {"hashes",
                                              {{"sha1", digest::sha1_hex("sodium bytes")},
                                               {"sha512", digest::sha512_hex("sodium bytes")}}},
                                             {"path", "mods/sodium.jar"}})
                                 .dump());
  EXPECT_EQ(files[1]["env"]["server"], "unsupported");
  EXPECT_EQ(files[1]["hashes"]["sha512"], "");
  EXPECT_EQ(files[1]["path"], "resourcepacks/faithful.zip");
  // One lookup per folder with files; the missing shader folder asks nothing.
  EXPECT_EQ(fake.request_lines().size(), 2u);

  fake.http().route("POST", "/v2/version_files", test::Reply::text("down", 500));
  r = run(write_export(pool, inst, target, catalogue, fixture_meta(), o));
  EXPECT_EQ(r.linked, 0u);
  EXPECT_EQ(r.bundled, 2u);
  EXPECT_EQ(r.bundled_mods, std::vector<std::string>{"sodium.jar"});
  EXPECT_EQ(content::JarReader::open_file(target).entry_names(),
            (std::vector<std::string>{"overrides/mods/sodium.jar", "overrides/resourcepacks/faithful.zip",
                                      "modrinth.index.json"}));
  EXPECT_EQ(nlohmann::json::parse(entry("modrinth.index.json"))["files"], nlohmann::json::array());
}

TEST_F(ExportWriter, AFailedExportLeavesTheOldFileAndNoTemporary) {
  write_file(target, "the previous export");
  // Two names that read as one text give one entry name twice.
  write_file(inst / "saves" / "World One" / "bad\xff", "1");
  write_file(inst / "saves" / "World One" / "bad\xfe", "2");
  const std::string failed = error_of_call([&] { export_as(all_on("zip")); });
  EXPECT_EQ(failed, "saves/World One/bad\xef\xbf\xbd is already in the archive") << failed;
  EXPECT_EQ(read_file(target), "the previous export");
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 2u);  // the instance and the old export

  const std::string missing = error_of_call([&] {
    write_export_archive(inst, dir / "nowhere" / "x.zip", fixture_meta(), all_on("zip"), {});
  });
  EXPECT_TRUE(missing.starts_with("create " + (dir / "nowhere" / "x.zip").string() + ": ")) << missing;
}

// The archive takes the place of a regular file only: a FIFO, a link or a
// folder of the target's name stays what it was, and no temporary is left.
TEST_F(ExportWriter, ATargetThatIsThereAndNotARegularFileIsLeftAlone) {
  const fs::path out = dir / "out";
  write_file(out / "mine.txt", "the user's file");
  ASSERT_EQ(::mkfifo((out / "fifo.zip").c_str(), 0600), 0);
  fs::create_symlink(out / "mine.txt", out / "link.zip");
  fs::create_symlink(out / "gone.txt", out / "dangling.zip");
  fs::create_directories(out / "folder.zip");
  const ExportOptions o = all_on("zip");
  const auto folders = read_content_folders(inst, o);
  for (const char* name : {"fifo.zip", "link.zip", "dangling.zip", "folder.zip"}) {
    const fs::path at = out / name;
    const fs::file_type before = fs::symlink_status(at).type();
    EXPECT_EQ(error_of_call([&] { write_export_archive(inst, at, fixture_meta(), o, folders); }),
              "create " + at.string() + ": not a regular file");
    EXPECT_EQ(fs::symlink_status(at).type(), before) << name;
  }
  EXPECT_EQ(read_file(out / "mine.txt"), "the user's file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.zip", "fifo.zip", "folder.zip", "link.zip", "mine.txt"}));
  EXPECT_TRUE(fs::is_empty(out / "folder.zip"));
}

// The temporary in the user's folder is listed in the data folder while the
// archive is written, so a start after a crash can remove it; it is off the
// list again once the export ends, well or not.
TEST_F(ExportWriter, TheTemporaryIsListedOnlyWhileTheArchiveIsWritten) {
  const fs::path data = dir / "data";
  leftovers::TemporariesList temporaries(data);
  fs::create_directories(data);
  const ExportOptions o = all_on("zip");
  const auto folders = read_content_folders(inst, o);
  write_export_archive(inst, target, fixture_meta(), o, folders, &temporaries);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(leftovers_listed(data).empty());

  // A failed export leaves nothing listed either.
  write_file(inst / "saves" / "World One" / "bad\xff", "1");
  write_file(inst / "saves" / "World One" / "bad\xfe", "2");
  EXPECT_NE(error_of_call([&] { write_export_archive(inst, target, fixture_meta(), o, folders, &temporaries); }),
            "no error");
  EXPECT_TRUE(leftovers_listed(data).empty());
}

// The temporary is listed before it is made in the user's folder: an
// export whose list cannot be written fails without ever making a file
// there, so a kill between the two steps leaves nothing the next start
// does not know of.
TEST_F(ExportWriter, TheTemporaryIsListedBeforeItIsMade) {
  const fs::path data = dir / "data";
  leftovers::TemporariesList temporaries(data);
  fs::create_directories(data / "export-temporaries.json");  // a folder: no list can be written over it
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, target.parent_path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const ExportOptions o = all_on("zip");
  EXPECT_NE(error_of_call([&] { write_export_archive(inst, target, fixture_meta(), o, read_content_folders(inst, o), &temporaries); }),
            "no error");
  std::vector<std::string> made;
  alignas(inotify_event) char events[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) made.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(made, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target));
}

// An export to a disk with room whose data folder's disk cannot take the
// list of its temporary says which disk is full, and leaves nothing behind.
TEST_F(ExportWriter, AFullDataDiskIsNamedAsSuch) {
  const fs::path data = dir / "data";
  leftovers::TemporariesList temporaries(data);
  test::SmallDisk disk(64 * 1024, data);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  {
    std::ofstream fill(data / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const ExportOptions o = all_on("zip");
  EXPECT_EQ(error_of_call([&] { write_export_archive(inst, target, fixture_meta(), o, read_content_folders(inst, o), &temporaries); }),
            "The disk of the data folder " + data.string() + " is full: write " +
                (data / "export-temporaries.json").string() + ": No space left on device");
  EXPECT_FALSE(fs::exists(target));
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// The folder an export is pointed at is the user's, outside the data
// folder: the export's first write there sweeps nothing, so a file named
// like an ended run's temporary stays byte for byte.
TEST_F(ExportWriter, TheUsersFilesBesideTheExportStay) {
  test::TempDir chosen;
  const std::vector<std::string> look_alikes = {
      fmt::format(".draft.txt.{}.part", test::dead_pid()),
      fmt::format(".draft.txt.{}-2.part", ::getpid()),
      ".draft.txt.tw00000000000000fe-0.part",
  };
  for (const auto& name : look_alikes) write_file(chosen / name, "the user's draft \x01\xff");
  files::temporary_sweep().set_locked_data_folder(dir.path());
  const fs::path data = dir.path();
  leftovers::TemporariesList temporaries(data);
  const ExportOptions o = all_on("zip");
  const auto folders = read_content_folders(inst, o);
  write_export_archive(inst, chosen / "pack.zip", fixture_meta(), o, folders, &temporaries);
  files::temporary_sweep().set_locked_data_folder(std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(chosen / "pack.zip"));
  for (const auto& name : look_alikes) EXPECT_EQ(read_file(chosen / name), "the user's draft \x01\xff") << name;
}

TEST_F(ExportWriter, OptionsAndServersMissingOrFoldersAddNothing) {
  fs::remove(inst / "options.txt");
  fs::remove(inst / "servers.dat");
  fs::create_directories(inst / "servers.dat");
  ExportOptions o;
  o.format = "zip";
  o.options = o.servers = true;
  EXPECT_EQ(export_as(o).bundled, 0u);
  EXPECT_TRUE(content::JarReader::open_file(target).entry_names().empty());
}

// Files far larger than the piece the writer streams with come out whole,
// and the archive is one that other programs read.
TEST_F(ExportWriter, LargeFilesAreStreamedWhole) {
  std::string big;
  big.reserve(3 << 20);
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < (3u << 20); ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<char>((i % 7 == 0) ? 'a' : (x >> 24)));
  }
  write_file(inst / "saves" / "World One" / "region" / "r.0.0.mca", big);
  ExportOptions o;
  o.format = "zip";
  o.worlds = {"World One"};
  const ExportResult r = export_as(o);
  EXPECT_EQ(r.bundled, 2u);
  EXPECT_EQ(content::JarReader::open_file(target).entry("saves/World One/region/r.0.0.mca", 8 << 20), big);
  EXPECT_EQ(r.bytes, fs::file_size(target));
  const std::string listing = shell("unzip -t " + target.string() + " 2>&1");
  EXPECT_NE(listing.find("No errors detected"), std::string::npos) << listing;
}

// A chosen folder or file linked out of the instance stays out, with a note;
// one linked to another instance is taken; FIFOs and sockets are passed
// over anywhere, and the export still succeeds.
TEST_F(ExportWriter, LinksOutOfTheInstanceAndSpecialFilesAreLeftOutWithANote) {
  const fs::path secret = dir / "home" / ".ssh";
  write_file(secret / "id_rsa", "PRIVATE KEY");
  fs::remove_all(inst / "config");
  fs::create_directory_symlink(secret, inst / "config");
  fs::create_directory_symlink(secret, inst / "saves" / "Linked");
  fs::remove(inst / "servers.dat");
  fs::create_symlink(secret / "id_rsa", inst / "servers.dat");
  fs::remove_all(inst / "resourcepacks");
  fs::create_directory_symlink(secret, inst / "resourcepacks");
  // Shared between instances: followed.
  const fs::path other = dir / "instances" / "other";
  write_file(other / "options.txt", "fov:70");
  write_file(other / "screenshots" / "shared.png", "png2");
  fs::remove(inst / "options.txt");
  fs::create_symlink(other / "options.txt", inst / "options.txt");
  fs::remove_all(inst / "screenshots");
  fs::create_directory_symlink(other / "screenshots", inst / "screenshots");
  ASSERT_EQ(::mkfifo((inst / "saves" / "World One" / "pipe").c_str(), 0600), 0);
  const std::string sock = (inst / "saves" / "World One" / "sock").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  ExportOptions o = all_on("zip");
  o.worlds = {"World One", "Linked"};
  const ExportResult r = export_as(o);
  ::close(fd);
  const auto names = content::JarReader::open_file(target).entry_names();
  EXPECT_EQ(names, (std::vector<std::string>{"mods/sodium.jar", "shaderpacks/tarnwick-bench.jar", "options.txt",
                                             "saves/World One/account.json", "screenshots/shared.png"}));
  EXPECT_EQ(entry("options.txt"), "fov:70");
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "resourcepacks was left out: it links to a place outside the instance.",
                         "config was left out: it links to a place outside the instance.",
                         "servers.dat was left out: it links to a place outside the instance.",
                         "saves/World One/pipe was left out: it is not a regular file.",
                         "saves/World One/sock was left out: it is not a regular file.",
                         "saves/Linked was left out: it links to a place outside the instance.",
                     }));
  for (const auto& n : names) EXPECT_EQ(n.find("id_rsa"), std::string::npos) << n;
}

// An instance folder that is a link is followed, but what its items link to
// counts as inside only when it is in that instance or in the instances
// folder itself: ~/.ssh beside the link's target stays out in every format.
TEST_F(ExportWriter, AnInstanceFolderThatIsALinkKeepsItsNeighboursOut) {
  const fs::path elsewhere = dir / "elsewhere";
  const fs::path real = elsewhere / "x";
  write_file(elsewhere / ".ssh" / "id_rsa", "PRIVATE KEY");
  write_file(real / "mods" / "sodium.jar", "sodium bytes");
  write_file(real / "saves" / "World One" / "level.dat", "level");
  fs::create_directory_symlink(elsewhere / ".ssh", real / "config");
  fs::create_directory_symlink("../.ssh", real / "resourcepacks");
  fs::create_directory_symlink(elsewhere / ".ssh", real / "saves" / "Keys");
  fs::create_symlink(elsewhere / ".ssh" / "id_rsa", real / "options.txt");
  fs::create_symlink("../.ssh/id_rsa", real / "servers.dat");
  const fs::path linked = dir / "instances" / "linked";
  fs::create_directory_symlink(real, linked);
  for (const char* format : {"zip", "mrpack", "curseforge", "multimc", "tarnwick"}) {
    SCOPED_TRACE(format);
    ExportOptions o = all_on(format);
    o.worlds = {"World One", "Keys"};
    const ExportResult r = write_export_archive(linked, target, fixture_meta(), o, read_content_folders(linked, o));
    const auto names = content::JarReader::open_file(target).entry_names();
    for (const auto& n : names) {
      EXPECT_EQ(n.find("id_rsa"), std::string::npos) << n;
      EXPECT_NE(content::JarReader::open_file(target).entry(n, 1 << 20), "PRIVATE KEY") << n;
    }
    const auto has = [&](const std::string& suffix) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(suffix); });
    };
    EXPECT_TRUE(has("mods/sodium.jar"));
    EXPECT_TRUE(has("saves/World One/level.dat"));
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "resourcepacks was left out: it links to a place outside the instance.",
                           "config was left out: it links to a place outside the instance.",
                           "options.txt was left out: it links to a place outside the instance.",
                           "servers.dat was left out: it links to a place outside the instance.",
                           "saves/Keys was left out: it links to a place outside the instance.",
                       }));
  }
}

// A disk that fills while the archive is written names the archive, and
// leaves no temporary behind.
TEST_F(ExportWriter, AFullDiskNamesTheArchive) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  write_file(inst / "saves" / "World One" / "region" / "r.0.0.mca", test::incompressible(1024 * 1024));
  ExportOptions o;
  o.format = "zip";
  o.worlds = {"World One"};
  const fs::path out = disk / "out.zip";
  EXPECT_EQ(error_of_call([&] { write_export_archive(inst, out, fixture_meta(), o, read_content_folders(inst, o)); }),
            "write " + out.string() + ": No space left on device");
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// A content file whose name is not UTF-8 is read by its own name; only the
// entry's name is the lossy text.
TEST_F(ExportWriter, ContentNamesThatAreNotUtf8AreReadByTheirOwnName) {
  write_file(inst / "mods" / "caf\xe9.jar", "latin-1 named");
  for (const char* format : {"zip", "mrpack"}) {
    ExportOptions o;
    o.format = format;
    o.mods = true;
    const ExportResult r = std::string(format) == "mrpack"
                               ? run(write_export(pool, inst, target,
                                                  modrinth::Catalogue{modrinth::testing::test_client(), "http://127.0.0.1:1"},
                                                  fixture_meta(), o))
                               : export_as(o);
    const std::string prefix = std::string(format) == "mrpack" ? "overrides/" : "";
    EXPECT_EQ(entry(prefix + "mods/caf\xef\xbf\xbd.jar"), "latin-1 named") << format;
    EXPECT_EQ(r.bundled, 2u) << format;
  }
}

// Two content files whose names read as one text cannot both be entries of
// that name: one is taken and the other is named in a note.
TEST_F(ExportWriter, ContentNamesThatReadTheSameKeepOneAndNoteTheOther) {
  write_file(inst / "mods" / "bad\xff.jar", "first");
  write_file(inst / "mods" / "bad\xfe.jar", "second");
  write_file(inst / "mods" / "off\xff.jar.disabled", "off");
  write_file(inst / "mods" / "off\xfe.jar.disabled", "off too");
  ExportOptions o;
  o.format = "zip";
  o.mods = true;
  const ExportResult r = export_as(o);
  const std::string name = "mods/bad\xef\xbf\xbd.jar";
  auto names = content::JarReader::open_file(target).entry_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{name, "mods/sodium.jar"}));
  EXPECT_TRUE(entry(name) == "first" || entry(name) == "second") << entry(name);
  EXPECT_EQ(r.bundled, 2u);
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         name + " was left out: its name is not valid text and reads the same as another file's."});
}

}  // namespace
}  // namespace tw::exports

namespace tw::exports {
namespace {

// The index as the export wrote it with free JSON values before it had a
// record: other programs read these bytes, so they stay the same.
std::string index_as_free_json(const instance::InstanceMeta& meta, const nlohmann::json& files,
                               const std::string& summary, const std::string& version) {
  const nlohmann::json index{{"dependencies", {{"fabric-loader", meta.fabric_loader}, {"minecraft", meta.minecraft}}},
                             {"files", files},
                             {"formatVersion", 1},
                             {"game", "minecraft"},
                             {"name", meta.name},
                             {"summary", summary},
                             {"versionId", version}};
  return index.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST_F(ExportWriter, TheModrinthIndexKeepsItsBytesAndReadsBack) {
  ExportOptions o;
  o.format = "mrpack";
  o.mods = o.resourcepacks = true;
  o.summary = " Tabs\tand \"quotes\" \x01 ";
  o.version = "3.0";
  std::vector<ContentFolder> folders = read_content_folders(inst, o);
  ASSERT_EQ(folders.size(), 2u);
  const std::string mod_sha1 = digest::sha1_hex("sodium bytes");
  const std::string pack_sha1 = digest::sha1_hex("pack bytes");
  modrinth::Version mod;
  mod.files = {{"https://cdn.modrinth.com/data/AA/versions/1/sodium.jar", "sodium.jar", true, 12,
                {{"sha1", mod_sha1}, {"sha512", "abc"}}}};
  folders[0].known[mod_sha1] = mod;
  modrinth::Version pack;
  pack.files = {{"https://cdn.modrinth.com/data/BB/versions/2/faithful.zip", "faithful.zip", true, 10,
                 {{"sha1", pack_sha1}}}};
  folders[1].known[pack_sha1] = pack;
  instance::InstanceMeta meta = fixture_meta();
  meta.name = "Über \\ Pack\n";
  const ExportResult r = write_export_archive(inst, target, meta, o, folders);
  EXPECT_EQ(r.linked, 2u);

  const nlohmann::json files = nlohmann::json::array(
      {{{"downloads", {mod.files[0].url}},
        {"env", {{"client", "required"}, {"server", "optional"}}},
        {"fileSize", 12},
        {"hashes", {{"sha1", mod_sha1}, {"sha512", "abc"}}},
        {"path", "mods/sodium.jar"}},
       {{"downloads", {pack.files[0].url}},
        {"env", {{"client", "required"}, {"server", "unsupported"}}},
        {"fileSize", 10},
        {"hashes", {{"sha1", pack_sha1}, {"sha512", ""}}},
        {"path", "resourcepacks/faithful.zip"}}});
  EXPECT_EQ(entry("modrinth.index.json"), index_as_free_json(meta, files, o.summary, "3.0"));

  // The install's reader takes what the export wrote.
  const mrpack::Index index = mrpack::read_mrpack_index(target);
  EXPECT_EQ(index.name, meta.name);
  EXPECT_EQ(index.dependencies.at("fabric-loader"), "0.16.9");
  ASSERT_EQ(index.files.size(), 2u);
  EXPECT_EQ(index.files[0].path, "mods/sodium.jar");
  EXPECT_EQ(index.files[0].downloads, std::vector<std::string>{mod.files[0].url});
  EXPECT_EQ(index.files[0].file_size, 12u);
  ASSERT_TRUE(index.files[1].env.has_value());
  EXPECT_EQ(index.files[1].env->client, "required");
  EXPECT_EQ(index.files[1].hashes.at("sha1"), pack_sha1);
}

TEST_F(ExportWriter, WorldNamesWithControlCharactersAreNotExported) {
  write_file(inst / "saves" / "Bad\x01World" / "level.dat", "level");
  write_file(inst / "saves" / "Tab\tWorld" / "level.dat", "level");
  ExportOptions o;
  o.format = "zip";
  o.worlds = {"Bad\x01World", "Tab\tWorld", "World One"};
  export_as(o);
  EXPECT_EQ(content::JarReader::open_file(target).entry_names(),
            std::vector<std::string>{"saves/World One/account.json"});
}

TEST(ExportResultRecord, KeysInByteOrder) {
  ExportResult r;
  r.path = "/tmp/x.mrpack";
  r.bytes = 10;
  r.linked = 1;
  r.bundled = 2;
  r.bundled_mods = {"a.jar"};
  r.notes = {"n"};
  EXPECT_EQ(record::write_json(r),
            R"({"bundled":2,"bundled_mods":["a.jar"],"bytes":10,"linked":1,"notes":["n"],"path":"/tmp/x.mrpack"})");
}

// An instance of many files of many sizes (empty ones, small ones, pieces
// of the streaming size and either side of it, several MiB), the same on
// every run.
void many_sized_files(const fs::path& inst) {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto bytes = [&](std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Half random, half runs: deflate both matches and stores literals.
      out[i] = (i / 512) % 2 ? static_cast<char>('a' + i % 7) : static_cast<char>(state >> 56);
    }
    return out;
  };
  const std::size_t sizes[] = {0, 1, 100, 4096, 65'535, 262'143, 262'144, 262'145, 700'000, (1u << 20) + 3, 3u << 20};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    write_file(inst / "mods" / fmt::format("mod-{:02}.jar", i), bytes(sizes[i]));
    write_file(inst / "saves" / "World One" / "region" / fmt::format("r.{}.0.mca", i), bytes(sizes[(i * 5) % std::size(sizes)]));
  }
  for (int i = 0; i < 40; ++i) write_file(inst / "config" / fmt::format("c{:02}.json", i), bytes(static_cast<std::size_t>(i) * 37));
  write_file(inst / "config" / "empty.txt", "");
  write_file(inst / "saves" / "World One" / "level.dat", bytes(5000));
}

// Every format gives the bytes it gave when entries were deflated one after
// another on the export's own thread (the digests were taken then), whether
// the entries are deflated ahead on helper threads or not. The digests hold for
// this zlib's deflate; a zlib whose output differs changes them all.
TEST_F(ExportWriter, EveryFormatKeepsItsBytesWhenDeflatedAhead) {
  many_sized_files(inst);
  const std::pair<const char*, const char*> formats[] = {
      {"zip", "91369eed685aab705f08ec0b224be92e8afe0e275fa5573aecba1a95c8e48057"},
      {"mrpack", "3170e47307afe5e909c6c8ee9b240a50135cdcef0d8c0513b87d13ef0688626a"},
      {"curseforge", "65ea707eb01710cbea7ec541d276ff9c6dffe38c800646baca7e5c78c2237b49"},
      {"multimc", "b87d006f2387e8a6da3561bf578294bb978e130779965cc185613d9b3dcf7f82"},
      {"tarnwick", "a9461fae198e1a62b8c24cbbae00a2b6e0efd24eb679fc7e8492a40a456ae86f"},
  };
  for (const auto& [format, want] : formats) {
    const ExportOptions o = all_on(format);
    for (const unsigned helpers : {0u, 1u, 4u}) {
      write_export_archive(inst, target, fixture_meta(), o, read_content_folders(inst, o), nullptr, helpers);
      digest::Hasher sha(digest::Algorithm::sha256);
      sha.update(read_file(target));
      EXPECT_EQ(sha.finish_hex(), want) << format << " with " << helpers << " helpers";
    }
  }
}

// A file that cannot be read fails the export deflated ahead as it did one
// entry after another: with its own text, before a later entry's failure
// (a name given twice), and with no temporary left, in every format.
TEST_F(ExportWriter, AnUnreadableFileFailsTheExportDeflatedAheadAsInTurn) {
  many_sized_files(inst);
  write_file(inst / "saves" / "World One" / "bad\xff", "1");
  write_file(inst / "saves" / "World One" / "bad\xfe", "2");
  write_file(target, "the previous export");
  const fs::path data = dir / "data";
  leftovers::TemporariesList temporaries(data);
  fs::create_directories(data);
  for (const char* format : {"zip", "mrpack", "curseforge", "multimc", "tarnwick"}) {
    const ExportOptions o = all_on(format);
    const auto folders = read_content_folders(inst, o);
    // Gone between the listing and the archive, as a file removed meanwhile.
    const fs::path gone = inst / "mods" / "mod-05.jar";
    const std::string bytes = read_file(gone);
    fs::remove(gone);
    for (const unsigned helpers : {0u, 4u}) {
      EXPECT_EQ(error_of_call([&] { write_export_archive(inst, target, fixture_meta(), o, folders, &temporaries, helpers); }),
                "read " + gone.string() + ": No such file or directory")
          << format;
      EXPECT_EQ(read_file(target), "the previous export");
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"data", "instances", "out.zip"})) << format;
      EXPECT_TRUE(leftovers_listed(data).empty());
    }
    write_file(gone, bytes);
  }
}

}  // namespace
}  // namespace tw::exports

namespace tw::exports {
namespace {

// An export deflates on threads of its own: a task posted to the blocking
// pool while it writes a large world starts at once, not after the world.
TEST_F(ExportWriter, ThePoolStaysFreeWhileAnExportWrites) {
  using namespace std::chrono_literals;
  write_file(inst / "saves" / "W" / "region" / "r.0.0.mca", test::incompressible(48u << 20));
  for (int i = 1; i <= 8; ++i)
    write_file(inst / "saves" / "W" / "region" / fmt::format("r.{}.0.mca", i), test::incompressible(4u << 20));
  asio::thread_pool shared{4};
  ExportOptions o;
  o.format = "zip";
  o.worlds = {"W"};
  modrinth::Catalogue catalogue{modrinth::testing::test_client(), "http://127.0.0.1:9"};
  std::atomic<bool> done{false};
  std::thread exporting([&] {
    run(write_export(shared, inst, target, catalogue, fixture_meta(), o));
    done = true;
  });
  std::this_thread::sleep_for(500ms);
  std::promise<std::chrono::steady_clock::time_point> started;
  const auto posted = std::chrono::steady_clock::now();
  asio::post(shared, [&] { started.set_value(std::chrono::steady_clock::now()); });
  const auto waited = started.get_future().get() - posted;
  const bool still_writing = !done;
  exporting.join();
  if (!still_writing) GTEST_SKIP() << "the export ended before the task was posted";
  EXPECT_LT(waited, 50ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_EQ(content::JarReader::open_file(target).entry_names().size(), 9u);
}

// A target that reaches an instance by a second path no text shows (a bind
// mount of the instance or of its config folder, of the whole data folder,
// or a link) is refused before anything is written, and an existing file
// there that is an instance's own file is never replaced, even when the
// folder check is passed by: every record and file stays byte for byte.
TEST(ExportTarget, SecondPathsToAnInstanceNeverTakeTheExport) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  leftovers::TemporariesList temporaries(data);
  const fs::path inst = data / "instances" / "a";
  const std::map<std::string, std::string> files = {
      {"tarnwick.json", R"({"id": "a"})"}, {"config/c.txt", "config"}, {"saves/w/level.dat", "level"}};
  for (const auto& [rel, bytes] : files) write_file(inst / rel, bytes);
  write_file(data / "settings.json", "{}");
  const fs::path second = dir / "second";
  const fs::path config = dir / "config";
  const fs::path whole = dir / "whole";
  for (const fs::path& p : {second, config, whole}) fs::create_directories(p);
  fs::create_directory_symlink(inst, dir / "link");
  struct Case {
    fs::path target;
    bool exists;  // an instance's own file: the archive writer refuses it too
  };
  const Case cases[] = {
      {second / "tarnwick.json", true},       {second / "config" / "x.zip", false},
      {config / "c.txt", true},               {config / "x.zip", false},
      {whole / "instances" / "a" / "tarnwick.json", true}, {whole / "x.zip", false},
      {dir / "link" / "tarnwick.json", true}, {dir / "link" / "config" / "x.zip", false},
  };
  const int status = test::in_own_mount_namespace({{inst, second}, {inst / "config", config}, {data, whole}}, [&] {
    ExportOptions o;
    o.format = "zip";
    o.config = true;
    int i = 10;
    for (const auto& c : cases) {
      ++i;
      bool refused = false;
      try {
        refuse_target_in_data_folder(c.target, data);
      } catch (const Error&) {
        refused = true;
      }
      if (!refused) ::_exit(i);
      if (!c.exists) continue;
      refused = false;
      try {
        write_export_archive(inst, c.target, fixture_meta(), o, read_content_folders(inst, o), &temporaries);
      } catch (const Error& e) {
        refused = true;
        if (c.target == second / "tarnwick.json" &&
            e.text() != fmt::format("create {0}: {0} is the same file as {1} in the launcher's data folder",
                                    c.target.string(), (inst / "tarnwick.json").string()))
          ::_exit(9);
      }
      if (!refused) ::_exit(i + 20);
    }
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  EXPECT_EQ(status, 0);
  for (const auto& [rel, bytes] : files) EXPECT_EQ(read_file(inst / rel), bytes) << rel;
  EXPECT_EQ(read_file(data / "settings.json"), "{}");
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(data)) names.push_back(fs::relative(e.path(), data).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"instances", "instances/a", "instances/a/config", "instances/a/config/c.txt",
                                             "instances/a/saves", "instances/a/saves/w", "instances/a/saves/w/level.dat",
                                             "instances/a/tarnwick.json", "settings.json"}));
}

// The sentences of a refusal: known inside, and not provably outside.
TEST(ExportTarget, RefusalsSayWhy) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "instances" / "a");
  fs::create_directories(dir / "bound");
  EXPECT_EQ(error_of_call([&] { refuse_target_in_data_folder(data / "x.zip", data); }),
            (data / "x.zip").string() + " is inside the launcher's data folder");
  EXPECT_EQ(error_of_call([&] { refuse_target_in_data_folder(dir / "x.zip", data); }), "no error");
  const int status = test::in_own_mount_namespace({{data / "instances" / "a", dir / "bound"}}, [&] {
    if (error_of_call([&] { refuse_target_in_data_folder(dir / "bound" / "x.zip", data); }) !=
        (dir / "bound" / "x.zip").string() +
            " cannot be told apart from the launcher's data folder: its folder is a mount that may lead into it")
      ::_exit(2);
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tw::exports

namespace tw::exports {
namespace {

// The memory resident now: what an export left behind. Its peak while it
// ran depends on how the threads were scheduled, so it is not compared.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// One instance exported again and again keeps to the memory it took by the
// fifth export: every thread's deflate state and pieces are the export's
// own and go with it, so nothing piles up in the threads' heaps. Run in a
// child whose address space may grow by 3 GiB at most (each thread's heap
// reserves 64 MiB of it), with the heaps as the launcher has them.
TEST_F(ExportWriter, MemoryStaysFromExportToExport) {
  std::string bytes(512 * 1024, '\0');
  std::uint32_t x = 1;
  for (int f = 0; f < 24; ++f) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      x = x * 1103515245u + 12345u;
      bytes[i] = i % 4096 < 2048 ? static_cast<char>(x >> 24) : 'a';
    }
    write_file(inst / "saves" / "W" / "region" / fmt::format("r.{}.0.mca", f), bytes);
  }
  for (int f = 0; f < 200; ++f)
    write_file(inst / "saves" / "W" / "data" / fmt::format("d{}.dat", f), bytes.substr(0, 2048 + 97 * f));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    long answer[2] = {-1, -1};
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (3ull << 30);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) == 0) {
      try {
        asio::thread_pool shared{4};
        ExportOptions o;
        o.format = "zip";
        o.mods = true;
        o.worlds = {"W"};
        modrinth::Catalogue catalogue{modrinth::testing::test_client(), "http://127.0.0.1:9"};
        for (int i = 1; i <= 30; ++i) {
          run(write_export(shared, inst, target, catalogue, fixture_meta(), o));
          if (i == 5) answer[0] = resident_kb();
          if (i == 30) answer[1] = resident_kb();
        }
      } catch (...) {
      }
    }
    (void)!::write(fds[1], answer, sizeof answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  long answer[2] = {-1, -1};
  const bool read = ::read(fds[0], answer, sizeof answer) == sizeof answer;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(read);
  ASSERT_GT(answer[0], 0) << "the child did not finish its exports";
  EXPECT_LE(answer[1] - answer[0], 2048) << "VmRSS after the 5th export " << answer[0] << " kB, after the 30th "
                                         << answer[1] << " kB";
}

}  // namespace
}  // namespace tw::exports
