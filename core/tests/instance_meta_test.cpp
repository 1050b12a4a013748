/*
 * Checks the instance record tarnwick.json from creation through writing and reading to its error
 * messages. A short record and a full one are compared byte for byte with golden texts, in the
 * pretty form on disk and the compact form from instance_meta_compact. Other tests write damaged
 * or unusual text by hand and look at the message or at what is written back. Key order, defaults
 * and number formats are all part of what is fixed here, so a new field means updating several
 * texts together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "instance/meta.hpp"
#include "instance_test_support.hpp"
#include "record/json_value.hpp"
#include "support/clock.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::instance;
using namespace tw::instance::test;

// The smallest record the reader accepts: leaving out a required key such as preset or name is an
// error, while other keys fall back to defaults.
constexpr const char* kSixKeys =
    R"({"id":"demo","name":"Demo","minecraft":"1.21.4","fabric_loader":"0.16.9","preset":"optimized","created_ms":1700000000000})";

// All 30 keys are written even when unset: an empty optional becomes null, unlike the sha1 in
// instance.json, which is left out. Indentation is two spaces, empty maps and lists stay on one
// line, and the text ends without a newline.
constexpr const char* kSixKeysPretty = R"({
  "id": "demo",
  "name": "Demo",
  "minecraft": "1.21.4",
  "fabric_loader": "0.16.9",
  "preset": "optimized",
  "created_ms": 1700000000000,
  "last_played_ms": null,
  "last_launch": null,
  "best_to_title_ms": null,
  "memory_mb": 4096,
  "app_cds": false,
  "tarnwick_client": true,
  "java_override": null,
  "fast_java": false,
  "fps_boost": false,
  "content": {},
  "hash_cache": {},
  "playtime_ms": 0,
  "icon": null,
  "window_mode": "windowed",
  "graphics_preset": null,
  "fps_results": [],
  "mods_backups": [],
  "frozen": [],
  "recent_servers": [],
  "last_crash": null,
  "favorite": false,
  "gc": "",
  "synced": [],
  "managed": []
})";

// The same keys, order and values as kSixKeysPretty without the white space; a new default has to
// be entered in both.
constexpr const char* kSixKeysCompact =
    R"({"id":"demo","name":"Demo","minecraft":"1.21.4","fabric_loader":"0.16.9","preset":"optimized","created_ms":1700000000000,"last_played_ms":null,"last_launch":null,"best_to_title_ms":null,"memory_mb":4096,"app_cds":false,"tarnwick_client":true,"java_override":null,"fast_java":false,"fps_boost":false,"content":{},"hash_cache":{},"playtime_ms":0,"icon":null,"window_mode":"windowed","graphics_preset":null,"fps_results":[],"mods_backups":[],"frozen":[],"recent_servers":[],"last_crash":null,"favorite":false,"gc":"","synced":[],"managed":[]})";

std::string read_error(const fs::path& dir) {
  return error_of([&] { return read_instance_meta(dir); });
}

// Every sub-record filled, maps given out of byte order, whole averages and a
// negative exit code: what the page and the launch fingerprint depend on.
InstanceMeta full_record() {
  // A fixed clock gives the created_ms of the golden text; the system's time would change it on
  // every run.
  tw::test::ManualClock clock(1700000000000);
  // The name is padded with a space, an ideographic space and a tab. The golden text has "Demo
  // pack", with the inner space kept.
  InstanceMeta m = new_instance_meta("demo", " \u3000Demo pack\t", "1.21.4", "0.16.9", "optimized",
                                     6144, fs::path("/opt/jdk/bin/java"), clock);
  m.last_played_ms = 1700000400000;
  // Values go by position: start, time to title, time to usable (none, written as null), marks,
  // exit code, stopped. The exit code needs a signed 32-bit field.
  m.last_launch = LaunchTimes{1700000400000, 11550, std::nullopt,
                              {{"checked", 3}, {"spawned", 41}, {"title_first_render", 11550}},
                              -1073741819, true};
  m.best_to_title_ms = 11550;
  m.app_cds = true;
  // Added before the mods entry, yet written after it, because the maps are written in byte order
  // of their keys and "m" comes before "r".
  m.content["resourcepacks/faithful.zip"] = {"r1", "v2", "1.0", "Faithful",
                                             "https://cdn.example/icon.png",
                                             ContentKind::resourcepack};
  m.content["mods/sodium.jar"] = {"AANobbMI", "v1", "0.6.0", "Sodium", std::nullopt,
                                  ContentKind::mod};
  m.hash_cache["shaderpacks/bsl.zip"] = {20, 0, "0000000000000000000000000000000000000000"};
  m.hash_cache["mods/sodium.jar"] = {1024, 1699999999000, "da39a3ee5e6b4b0d3255bfef95601890afd80709"};
  m.playtime_ms = 3600000;
  m.icon = "icon.png";
  m.window_mode = "borderless";
  m.graphics_preset = "Balanced";
  // The average is the whole number 60 and must still be written as 60.0, so that it stays a
  // floating point value in the text. The settings are given with "Render distance" first and come
  // out with "Graphics" first.
  m.fps_results.push_back(FpsResult{1700000450000, 60, 59.5, 41, 30, 75, {60, 59}, 12, "1280x720",
                                    false, 87, "1.21.4", "21.0.5", true, std::nullopt,
                                    {{"Render distance", "12"}, {"Graphics", "Fast"}}, ""});
  m.mods_backups.push_back({"backup-1", 1700000100000, "Before update", 3, 4096});
  m.frozen = {"P7dR8mSH"};
  m.recent_servers.push_back({"play.example.net:25565", 1700000450000});
  // The three empty values are mod_id, mod_name and mod_file, for a crash that no mod is blamed
  // for; each is written as null.
  m.last_crash = Diagnosis{"Out of memory", "The game ran out of memory.", "memory", "high",
                           std::nullopt, std::nullopt, std::nullopt, "latest.log",
                           "java.lang.OutOfMemoryError", 1700000460000};
  m.favorite = true;
  m.gc = "zgc";
  m.synced = {"keybinds"};
  m.managed = {"AANobbMI"};
  return m;
}

// The text full_record must give. A mark is a pair written as a two-element array, not an object,
// and the pretty form puts each element on its own line.
constexpr const char* kFullPretty = R"({
  "id": "demo",
  "name": "Demo pack",
  "minecraft": "1.21.4",
  "fabric_loader": "0.16.9",
  "preset": "optimized",
  "created_ms": 1700000000000,
  "last_played_ms": 1700000400000,
  "last_launch": {
    "at_ms": 1700000400000,
    "to_title_ms": 11550,
    "to_usable_ms": null,
    "marks": [
      [
        "checked",
        3
      ],
      [
        "spawned",
        41
      ],
      [
        "title_first_render",
        11550
      ]
    ],
    "exit_code": -1073741819,
    "stopped": true
  },
  "best_to_title_ms": 11550,
  "memory_mb": 6144,
  "app_cds": true,
  "tarnwick_client": true,
  "java_override": "/opt/jdk/bin/java",
  "fast_java": false,
  "fps_boost": false,
  "content": {
    "mods/sodium.jar": {
      "project_id": "AANobbMI",
      "version_id": "v1",
      "version_number": "0.6.0",
      "title": "Sodium",
      "icon_url": null,
      "kind": "mod"
    },
    "resourcepacks/faithful.zip": {
      "project_id": "r1",
      "version_id": "v2",
      "version_number": "1.0",
      "title": "Faithful",
      "icon_url": "https://cdn.example/icon.png",
      "kind": "resourcepack"
    }
  },
  "hash_cache": {
    "mods/sodium.jar": {
      "size": 1024,
      "mtime_ms": 1699999999000,
      "sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709"
    },
    "shaderpacks/bsl.zip": {
      "size": 20,
      "mtime_ms": 0,
      "sha1": "0000000000000000000000000000000000000000"
    }
  },
  "playtime_ms": 3600000,
  "icon": "icon.png",
  "window_mode": "borderless",
  "graphics_preset": "Balanced",
  "fps_results": [
    {
      "at_ms": 1700000450000,
      "avg": 60.0,
      "median": 59.5,
      "low5": 41,
      "min": 30,
      "max": 75,
      "samples": [
        60,
        59
      ],
      "render_distance": 12,
      "window": "1280x720",
      "fullscreen": false,
      "mods": 87,
      "minecraft": "1.21.4",
      "java": "21.0.5",
      "hud": true,
      "preset": null,
      "settings": {
        "Graphics": "Fast",
        "Render distance": "12"
      },
      "note": ""
    }
  ],
  "mods_backups": [
    {
      "id": "backup-1",
      "at_ms": 1700000100000,
      "reason": "Before update",
      "files": 3,
      "bytes": 4096
    }
  ],
  "frozen": [
    "P7dR8mSH"
  ],
  "recent_servers": [
    {
      "ip": "play.example.net:25565",
      "at_ms": 1700000450000
    }
  ],
  "last_crash": {
    "headline": "Out of memory",
    "detail": "The game ran out of memory.",
    "cause": "memory",
    "confidence": "high",
    "mod_id": null,
    "mod_name": null,
    "mod_file": null,
    "source": "latest.log",
    "evidence": "java.lang.OutOfMemoryError",
    "at_ms": 1700000460000
  },
  "favorite": true,
  "gc": "zgc",
  "synced": [
    "keybinds"
  ],
  "managed": [
    "AANobbMI"
  ]
})";

}  // namespace

TEST(InstanceMeta, SixRequiredKeysReadWithDefaultsAndWriteEveryKey) {
  TempDir dir;
  // An unknown key, which the next write drops.
  write_file(dir / "tarnwick.json",
             std::string(kSixKeys).insert(1, R"("old_format":{"x":[1,2]},)"));

  InstanceMeta m = read_instance_meta(dir.path());
  // None of the values checked here is in the file, so they come from the record's own defaults. A
  // false or 0 in their place would change how old records behave after an update.
  EXPECT_EQ(m.memory_mb, 4096u);
  EXPECT_TRUE(m.tarnwick_client);
  EXPECT_EQ(m.window_mode, "windowed");
  EXPECT_FALSE(m.last_played_ms);

  write_instance_meta(dir.path(), m);
  EXPECT_EQ(read_file(dir / "tarnwick.json"), kSixKeysPretty);
  EXPECT_EQ(instance_meta_compact(m), kSixKeysCompact);

  // A second round gives the same bytes.
  write_instance_meta(dir.path(), read_instance_meta(dir.path()));
  EXPECT_EQ(read_file(dir / "tarnwick.json"), kSixKeysPretty);
}

// The golden text is parsed into an ordered_json for the compact check because that type keeps the
// keys as they stand. A plain nlohmann::json would sort them by name, and the comparison would
// fail although the record is right.
TEST(InstanceMeta, FullRecordWritesGoldenTextAndReadsBackEqual) {
  TempDir dir;
  const InstanceMeta m = full_record();
  write_instance_meta(dir.path(), m);
  EXPECT_EQ(read_file(dir / "tarnwick.json"), kFullPretty);
  EXPECT_EQ(read_instance_meta(dir.path()), m);

  // The compact form carries the same keys and values on one line.
  EXPECT_EQ(instance_meta_compact(m), tw::record::to_text(nlohmann::ordered_json::parse(kFullPretty)));
}

TEST(InstanceMeta, NewRecordTrimsNameAndTakesClockTime) {
  tw::test::ManualClock clock(1717200000123);
  // The name starts with a no-break space, so trimming has to know Unicode white space and not
  // only the ASCII kind.
  InstanceMeta m = new_instance_meta("x", "\u00a0 Name  ", "1.21", "0.16", "vanilla", 2048,
                                     std::nullopt, clock);
  EXPECT_EQ(m.name, "Name");
  EXPECT_EQ(m.created_ms, 1717200000123u);
  EXPECT_EQ(m.memory_mb, 2048u);

  // A clock before the epoch gives 0. Converted directly to an unsigned 64-bit number, -5 would
  // become 18446744073709551611 and sort the instance as the newest of all.
  clock.set_unix_ms(-5);
  EXPECT_EQ(new_instance_meta("x", "n", "", "", "", 1, std::nullopt, clock).created_ms, 0u);
}

// The texts and positions are compared exactly, so a change in a key's name, type or place shows
// up here. When several keys are missing, the message names the first in record order: a record
// without name and created_ms complains about name.
TEST(InstanceMeta, BrokenRecordsGiveTheReaderText) {
  // The six required keys before a case's own keys, so positions stay readable.
  const std::string head =
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1)";
  // The head is 84 bytes long, which makes the columns easy to work out. For a null memory,
  // `,"memory_mb":` ends at byte 97 and null at 101, the column reported.
  const auto with = [&](const std::string& rest) { return head + rest + "}"; };
  // Left open on purpose: each case adds the value of marks and the brace that closes last_launch,
  // and with() closes the record.
  const std::string launch = R"(,"last_launch":{"at_ms":5,"marks":)";
  // Holds the required keys of a result except note. The optional preset is absent as well, and
  // the message must still name note.
  const std::string fps =
      R"(,"fps_results":[{"at_ms":1,"avg":60,"median":60,"low5":1,"min":1,"max":1,"samples":[],"render_distance":8,"window":"1x1","fullscreen":false,"mods":0,"minecraft":"1","java":"","hud":true,"settings":{})";
  // 4294967296 and 2147483648 are one past the largest u32 and i32: the right type but an invalid
  // value, whereas 1.5 is an invalid type. A wrong value is reported where it stands, before the
  // reader reaches the end of the object and looks for missing keys. The last case counts the
  // record's fields, so its 30 grows with each new one.
  test::expect_read_errors("tarnwick.json", {
      {R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","created_ms":1})",
       "missing field `preset` at line 1 column 72"},
      {R"({"id":"a","minecraft":"1","fabric_loader":"0","preset":"p"})",
       "missing field `name` at line 1 column 59"},
      {with(R"(,"memory_mb":1,"memory_mb":2)"), "duplicate field `memory_mb` at line 1 column 110"},
      {with(R"(,"memory_mb":null)"), "invalid type: null, expected u32 at line 1 column 101"},
      {with(R"(,"memory_mb":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 107"},
      {with(R"(,"playtime_ms":1.5)"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 102"},
      {with(R"(,"content":{"mods/a.jar":{"project_id":"p","version_id":"v","version_number":"1","title":"t","kind":"datapack"}})"),
       "unknown variant `datapack`, expected one of `mod`, `resourcepack`, `shader` at line 1 column 194"},
      {with(launch + R"([["checked",1,2]]})"), "trailing characters at line 1 column 133"},
      {with(launch + R"([["checked",-1]]})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 132"},
      {with(launch + R"([],"exit_code":2147483648})"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 143"},
      {with(R"(,"last_launch":{"at_ms":5})"), "missing field `marks` at line 1 column 110"},
      {with(R"(,"last_launch":{})"), "missing field `at_ms` at line 1 column 101"},
      {with(R"(,"last_launch":7)"), "invalid type: integer `7`, expected struct LaunchTimes at line 1 column 100"},
      {with(fps + "}]"), "missing field `note` at line 1 column 284"},
      {with(R"(,"fps_results":[{"at_ms":1}])"), "missing field `avg` at line 1 column 111"},
      {with(R"(,"fps_results":[{"at_ms":1,"low5":60.5}])"),
       "invalid type: floating point `60.5`, expected u32 at line 1 column 122"},
      {with(R"(,"fps_results":[{"at_ms":1,"min":-1}])"),
       "invalid value: integer `-1`, expected u32 at line 1 column 119"},
      {with(R"(,"fps_results":[{"at_ms":1,"at_ms":2}])"), "duplicate field `at_ms` at line 1 column 118"},
      {with(R"(,"fps_results":["x"])"),
       "invalid type: string \"x\", expected struct FpsResult at line 1 column 103"},
      {with(R"(,"last_crash":{"detail":"d","cause":"c","confidence":"c","at_ms":1})"),
       "missing field `headline` at line 1 column 151"},
      {head + "} x", "trailing characters at line 1 column 87"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid length 0, expected struct InstanceMeta with 30 elements at line 1 column 2"},
  }, read_instance_meta);
}

TEST(InstanceMeta, OptionalSubRecordsReadAsNoneAndFillTheirKeys) {
  TempDir dir;
  const std::string head =
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1)";
  // The keys of the launch and of the result are out of order, settings names "b" twice, the
  // median is 1e1, and an unknown key sits inside the result. All of this is accepted.
  write_file(dir / "tarnwick.json",
             head + R"(,"last_played_ms":null,"last_launch":{"marks":[["spawned",0]],"at_ms":9},)" +
                 R"("fps_results":[{"note":"","settings":{"b":"1","a":"2","b":"3"},"hud":false,"java":"","minecraft":"1","mods":0,"fullscreen":true,"window":"1x1","render_distance":2,"samples":[1],"max":1,"min":1,"low5":1,"median":1e1,"avg":60,"extra":[1],"at_ms":3}]})");
  InstanceMeta m = read_instance_meta(dir.path());
  EXPECT_FALSE(m.last_played_ms);
  ASSERT_TRUE(m.last_launch);
  EXPECT_EQ(m.last_launch->marks, (std::vector<LaunchMark>{{"spawned", 0}}));
  ASSERT_EQ(m.fps_results.size(), 1u);
  // The key is not in the text at all, which reads the same as null.
  EXPECT_FALSE(m.fps_results[0].preset);

  const std::string compact = instance_meta_compact(m);
  // Written in record order, with at_ms first although the file had marks first, and with the
  // absent keys filled in as null or false.
  EXPECT_NE(compact.find(R"("last_launch":{"at_ms":9,"to_title_ms":null,"to_usable_ms":null,"marks":[["spawned",0]],"exit_code":null,"stopped":false})"),
            std::string::npos)
      << compact;
  // The file had 60 and 1e1; both averages are written as plain decimals with a fraction.
  EXPECT_NE(compact.find(R"("avg":60.0,"median":10.0,)"), std::string::npos) << compact;
  // In a map the last of two equal keys wins, so "b" is "3". A repeated field of a record is an
  // error instead, as the duplicate cases above show.
  EXPECT_NE(compact.find(R"("preset":null,"settings":{"a":"2","b":"3"},"note":""})"), std::string::npos)
      << compact;
  EXPECT_EQ(compact.find("extra"), std::string::npos);
}

TEST(InstanceMeta, MissingFileNamesFolderWithCause) {
  TempDir dir;
  EXPECT_EQ(read_error(dir / "gone"),
            "no tarnwick.json in " + (dir / "gone").string() + ": No such file or directory");
  // A folder in the record's place exists but cannot be read as a file. The message starts the
  // same way, and only the system's cause at its end differs.
  fs::create_directory(dir / "tarnwick.json");
  EXPECT_EQ(read_error(dir.path()),
            "no tarnwick.json in " + dir.path().string() + ": Is a directory");
}

TEST(InstanceMeta, NonUtf8JavaOverrideFailsAndKeepsOldFile) {
  TempDir dir;
  InstanceMeta m = full_record();
  write_instance_meta(dir.path(), m);
  // The byte FF never occurs in UTF-8, so this path has no JSON form.
  m.java_override = fs::path("/opt/j\xff/bin/java");
  EXPECT_EQ(error_of([&] { write_instance_meta(dir.path(), m); }),
            "path contains invalid UTF-8 characters");
  // The earlier record must survive byte for byte, with nothing left beside it.
  test::expect_only_file(dir.path(), "tarnwick.json", kFullPretty);
}

TEST(InstanceMeta, WriteIntoMissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  // The writer does not make the instance's folder; a caller has to create it first, and a
  // mistyped path cannot bring a new instance into being.
  EXPECT_THROW(write_instance_meta(dir / "missing", full_record()), tw::Error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}
