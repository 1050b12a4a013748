/*
 * Pins down how settings pass between a Settings value and settings.json: the exact bytes a save
 * writes, what a load fills in or drops, and what becomes of a file it cannot use. Such a file is
 * moved to settings.json.bad and reported on stderr, and the load returns defaults, which leaves
 * the name free for the next save. Each test has a temporary data folder of its own.
 */
#include "files/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "files_test_support.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Compared byte for byte, so key order, the two-space indent, `[]` for an empty list and the
// absence of a final newline all count. A new field or a changed default has to be entered here
// too.
constexpr const char* kDefaultFile = R"({
  "offline_name": "Player",
  "default_memory_mb": 4096,
  "theme": "system",
  "check_updates": true,
  "update_repo": "",
  "update_channel": "stable",
  "minimize_on_play": true,
  "accepted_terms": "",
  "discord_status": true,
  "discord_show_server": true,
  "instant_play": false,
  "instant_play_checked": false,
  "music_folders": [],
  "spotify_links": []
})";

// Every field away from its default, with text that needs escaping and
// text beyond ASCII.
constexpr const char* kFullFile = R"({
  "offline_name": "Steve_2",
  "default_memory_mb": 4294967295,
  "theme": "oled",
  "check_updates": false,
  "update_repo": "https://updates.example/feed",
  "update_channel": "beta",
  "minimize_on_play": false,
  "accepted_terms": "2024-06/2024-07",
  "discord_status": false,
  "discord_show_server": false,
  "instant_play": true,
  "instant_play_checked": true,
  "music_folders": [
    "/home/me/Músic",
    "/mnt/a \"quoted\" \\ folder\ttab\u001f"
  ],
  "spotify_links": [
    {
      "kind": "album",
      "id": "4aawyAB9vmqN3uQ7FjRGTy",
      "title": "Ünïcødé — 日本語",
      "image": "https://images.example/a.jpg"
    },
    {
      "kind": "track",
      "id": "11dFghVXANMlKmJXsNCbNl",
      "title": "No cover",
      "image": null
    }
  ]
})";

TEST(SettingsFile, DefaultsAreWrittenInTheFixedPrettyForm) {
  TempDir tmp;
  save_settings(tmp.path(), default_settings());
  EXPECT_EQ(read_all(tmp.path() / "settings.json"), kDefaultFile);
  // The folder holds nothing but the result, so a save may not leave a temporary file behind.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
}

// The file's text is the reference on both sides: it is loaded, checked in the fields most easily
// damaged, then saved and compared with itself.
TEST(SettingsFile, EveryFieldRoundTripsToTheSameBytes) {
  TempDir tmp;
  write_file(tmp.path() / "settings.json", kFullFile);
  const Settings loaded = load_settings(tmp.path());
  EXPECT_EQ(loaded.offline_name, "Steve_2");
  // 4294967295 is 2^32 - 1, the largest value accepted; one more is among the unusable files
  // further down.
  EXPECT_EQ(loaded.default_memory_mb, 4294967295u);
  ASSERT_EQ(loaded.music_folders.size(), 2u);
  EXPECT_EQ(loaded.music_folders[1], "/mnt/a \"quoted\" \\ folder\ttab\x1f");
  ASSERT_EQ(loaded.spotify_links.size(), 2u);
  EXPECT_EQ(loaded.spotify_links[0].image, "https://images.example/a.jpg");
  EXPECT_EQ(loaded.spotify_links[1].image, std::nullopt);

  save_settings(tmp.path(), loaded);
  EXPECT_EQ(read_all(tmp.path() / "settings.json"), kFullFile);
  EXPECT_EQ(load_settings(tmp.path()), loaded);
}

TEST(SettingsFile, NullAndMissingImageAreBothWrittenAsNull) {
  TempDir tmp;
  write_file(tmp.path() / "settings.json",
             R"({"spotify_links":[{"kind":"track","id":"a","title":"A","image":null},)"
             R"({"title":"B","id":"b","kind":"show"}]})");
  Settings s = load_settings(tmp.path());
  ASSERT_EQ(s.spotify_links.size(), 2u);
  EXPECT_EQ(s.spotify_links[0], (SpotifyLink{"track", "a", "A", std::nullopt}));
  // This link had its keys in another order and no image at all. Neither is a fault, and the save
  // below puts its keys back in the fixed order.
  EXPECT_EQ(s.spotify_links[1], (SpotifyLink{"show", "b", "B", std::nullopt}));

  save_settings(tmp.path(), s);
  const std::string text = read_all(tmp.path() / "settings.json");
  EXPECT_NE(text.find(R"(  "spotify_links": [
    {
      "kind": "track",
      "id": "a",
      "title": "A",
      "image": null
    },
    {
      "kind": "show",
      "id": "b",
      "title": "B",
      "image": null
    }
  ]
})"),
            std::string::npos)
      << text;
}

TEST(SettingsFile, MissingKeysKeepDefaultsAndUnknownKeysAreDropped) {
  TempDir tmp;
  // Whitespace around the object is accepted, unlike other text after the brace, which makes the
  // file unusable.
  write_file(tmp.path() / "settings.json",
             "  {\"theme\": \"dark\", \"future_key\": {\"x\": [1, 2]}, \"offline_name\": \"A\"}"
             " \n\t\r\n");
  Settings expected;
  expected.theme = "dark";
  expected.offline_name = "A";  // read as it stands; checking is the commands' job
  EXPECT_EQ(load_settings(tmp.path()), expected);
  // An unknown key is no fault, so the file is not set aside. It is lost only when the settings
  // are next saved.
  EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.bad"));

  save_settings(tmp.path(), load_settings(tmp.path()));
  EXPECT_EQ(read_all(tmp.path() / "settings.json").find("future_key"), std::string::npos);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndTouchesNothing) {
  TempDir tmp;
  testing::internal::CaptureStderr();
  // A missing file is an ordinary first run: no report on stderr, and neither the file nor its
  // folder is created by loading.
  EXPECT_EQ(load_settings(tmp.path()), default_settings());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(names_in(tmp.path()).empty());
  // A data folder that is not there yet reads the same.
  EXPECT_EQ(load_settings(tmp.path() / "not" / "made"), default_settings());
  EXPECT_FALSE(fs::exists(tmp.path() / "not"));
}

struct BadFile {
  const char* what;
  const char* bytes;
};

// One fault spoils the whole file. Several cases carry a good value beside the fault, such as a
// music folder, and the result must still equal the defaults, with nothing half loaded. The user's
// text survives in the .bad file.
TEST(SettingsFile, UnusableFileGivesDefaultsAndIsKeptByteForByte) {
  // The number cases mark the edges of the memory field: 4294967296 is one past the 32-bit
  // maximum, and 1e3 is refused for its spelling although its value is whole.
  const BadFile cases[] = {
      {"key twice", R"({"theme":"dark","music_folders":["/m"],"theme":"light"})"},
      {"memory with a fraction", R"({"music_folders":["/m"],"default_memory_mb":4096.5})"},
      {"negative memory", R"({"default_memory_mb":-1})"},
      {"memory beyond 32 bits", R"({"default_memory_mb":4294967296})"},
      {"memory as exponent", R"({"default_memory_mb":1e3})"},
      {"link without title",
       R"({"accepted_terms":"1/1","spotify_links":[{"kind":"track","id":"x","image":null}]})"},
      {"link key twice", R"({"spotify_links":[{"kind":"a","id":"x","title":"t","id":"y"}]})"},
      {"null for a field", R"({"theme":null})"},
      {"wrong type", R"({"check_updates":"yes"})"},
      {"text after the brace", "{\"theme\":\"dark\"} x"},
      {"array document", R"(["Player",4096])"},
      {"not JSON", "\xff\xfe garbage"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    write_file(file, c.bytes);
    // With a .bad file already there, the test also shows that the newest unusable file replaces
    // the older one.
    write_file(tmp.path() / "settings.json.bad", "an older bad file");

    testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(tmp.path()), default_settings());
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_all(tmp.path() / "settings.json.bad"), c.bytes);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_FALSE(err.empty());
    // The first newline is also the last character, so the report is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("settings.json.bad"), std::string::npos) << err;
  }
}

TEST(SettingsFile, ReportNamesTheFault) {
  TempDir tmp;
  write_file(tmp.path() / "settings.json", "{\"theme\":\"a\",\n\"theme\":\"b\"}");
  testing::internal::CaptureStderr();
  (void)load_settings(tmp.path());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("duplicate field `theme` at line 2"), std::string::npos) << err;
}

TEST(SettingsFile, SomethingUnreadableInItsPlaceIsKeptAside) {
  TempDir tmp;
  // A folder under the file's name cannot be read as a file, yet it is moved aside whole, with
  // what it contains.
  fs::create_directory(tmp.path() / "settings.json");
  write_file(tmp.path() / "settings.json" / "inside", "kept");
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(tmp.path()), default_settings());
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_all(tmp.path() / "settings.json.bad" / "inside"), "kept");

  // The first-run save that follows now finds the name free.
  save_settings(tmp.path(), default_settings());
  EXPECT_EQ(read_all(tmp.path() / "settings.json"), kDefaultFile);
}

TEST(SettingsFile, SaveRecreatesAMissingDataFolder) {
  TempDir tmp;
  // Neither `gone` nor `data` exists, so the save has to create more than one level.
  const fs::path data = tmp.path() / "gone" / "data";
  Settings s;
  s.theme = "light";
  save_settings(data, s);
  EXPECT_EQ(load_settings(data), s);
  const std::string text = read_all(data / "settings.json");
  EXPECT_EQ(text.back(), '}');
}

TEST(SettingsFile, SaveFailsWithTheSystemErrorWhenTheFolderCannotBeMade) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so creating `data` beneath it fails
  // with the system's own message.
  write_file(tmp.path() / "file", "x");
  try {
    save_settings(tmp.path() / "file" / "data", default_settings());
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory");
  }
}

TEST(SettingsFile, ConcurrentSavesLeaveOneWholeRecord) {
  TempDir tmp;
  Settings a;
  // 200 names of 100 letters make this record over 20000 bytes, far longer than the other. A short
  // save laid over a long one, or two saves mixed, would match neither text.
  a.music_folders.assign(200, std::string(100, 'a'));
  Settings b;
  b.theme = "dark";
  const std::string a_text = record::write_json(a, record::Style::pretty);
  const std::string b_text = record::write_json(b, record::Style::pretty);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const Settings* s : {&a, &b, &a, &b}) {
    // The pointer `s` is captured by value since the loop changes it for the next thread; the rest
    // is shared by reference and outlives the threads because they are joined below. Four threads
    // with 15 saves each make 60.
    threads.emplace_back([&, s] {
      for (int i = 0; i < 15; ++i) {
        try {
          save_settings(tmp.path(), *s);
        } catch (...) {
          // An exception leaving a thread's function would end the whole test program, so failures
          // are counted and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const std::string text = read_all(tmp.path() / "settings.json");
  // Which save lands last is left open; it only has to be one complete record.
  EXPECT_TRUE(text == a_text || text == b_text);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tw::files
