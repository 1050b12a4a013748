/*
 * Runs the content commands by name against an instance folder in a temporary data directory, then
 * compares the reply, the instance's record and the files left on disk. The fixture starts an App,
 * registers the commands and writes instance a before a test lays out its own files. Refusals
 * arrive as replies with an error text, so many tests also check that the folder or the record
 * stayed as it was. A running game is imitated by a key in the App's table of running games, and
 * start() can be called again to put a new App on the same directory.
 */
#include "commands/content/commands.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "commands/instances/commands.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/opener.hpp"
#include "support/errors.hpp"
#include "record/json_value.hpp"
#include "support/digest.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

using test::RecordingOpener;

// The opener is shared with the App's services, so a test reads from it which paths the commands
// handed over. The instance commands are registered too, since some tests list the library cards
// or rename the instance to see the effect on the same record.
struct ContentCommands : test::CommandState {
  fs::path folder = files::instance_dir(dir.path(), "a");
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  ContentCommands() {
    start({.services = test::with_opener(opener)});
    register_content_commands(table);
    register_instance_commands(table);
    fs::create_directories(folder / "mods");
    auto meta = instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    instance::write_instance_meta(folder, meta);
  }

  // Sorted because a directory iterator gives entries in no fixed order. Folders and links are
  // included, not only files.
  std::vector<std::string> mods() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder / "mods")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The listing's memory of jar titles is the App's, as its jar readings are:
// a second App in the same process (a restart, as a test makes one) reads a
// jar that changed behind the same size and time for itself, while the
// first still shows what it read.
TEST_F(ContentCommands, EachAppListsTheJarsAsItReadThem) {
  const fs::path jar = folder / "mods" / "shiny.jar";
  // Stored, so titles of one length give jars of one size.
  const auto write = [&](const std::string& name) {
    test::ZipBuilder()
        .add("fabric.mod.json", R"({"id": "shiny", "version": "1.0", "name": ")" + name + "\"}", test::ZipMethod::stored)
        .write(jar);
    // Rewriting the jar would give it a new time, so it is set back to the same value after each
    // write.
    test::set_mtime(jar, 1'700'000'000'000);
    return fs::file_size(jar);
  };
  // The failed expectation does not stop the lambda: on an error reply the parse or the lookup
  // after it would throw and end the test.
  const auto title = [](const test::CommandAnswer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    return record::parse_json(a.json).at(0).at("title").get<std::string>();
  };
  const auto size = write("Shiny");
  EXPECT_EQ(title(call("list_content", R"({"id":"a"})")), "Shiny");
  // Shiny and Shinx both have five letters. If the sizes differed, the first App could notice the
  // change and the last expectation would no longer test its memory.
  ASSERT_EQ(write("Shinx"), size);

  // The first App has to outlive the restart to be asked again, so it is moved out before start()
  // puts a new one in app.
  std::unique_ptr<App> earlier = std::move(app);
  start();
  EXPECT_EQ(title(call("list_content", R"({"id":"a"})")), "Shinx");
  EXPECT_EQ(title(test::call_command(table, *earlier, handle, "list_content", R"({"id":"a"})")), "Shiny");
}

// The folder mixes files that belong in the listing with ones that do not. The doubly disabled
// jar, the two launcher jars, the folder named like a jar and the link are all left out of the
// reply.
TEST_F(ContentCommands, ListsTheFixtureAndWritesOnlyTheNewDigests) {
  const fs::path m = folder / "mods";
  test::JarBuilder("sodium", "0.6.0").name("Sodium").write(m / "sodium.jar");
  test::set_mtime(m / "sodium.jar", 1'700'000'000'000);
  test::write_file(m / "x.jar.disabled.disabled", "x");
  test::write_file(m / "tarnwick-client-1.21.4.jar.disabled", "client");
  test::write_file(m / "tarnwick-bench.jar", "bench");
  // Differs from the launcher's own jar above only in case, yet it is listed, so that rule is
  // case-sensitive. The test needs a file system that keeps the two names apart.
  test::write_file(m / "Tarnwick-Bench.jar", "not a zip", 1'700'000'001'000);
  fs::create_directories(m / "mymod.jar");
  fs::create_symlink(m / "sodium.jar", m / "link.jar");
  test::write_file(folder / "resourcepacks" / "pack.zip.zip", "pack", 1'700'000'002'000);
  const std::string before = test::read_file(folder / "tarnwick.json");
  const std::string sodium = test::sha1_hex(test::read_file(m / "sodium.jar"));
  const auto sodium_size = fs::file_size(m / "sodium.jar");

  const auto r = call("list_content", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  // The file that is no zip still gets a row, with its file name as the title and no version. For
  // pack.zip.zip both endings are taken off, which leaves the title pack.
  EXPECT_EQ(r.json,
            fmt::format(R"([{{"kind":"resourcepack","file":"pack.zip.zip","enabled":true,"size":4,"sha1":"{}",)"
                        R"("title":"pack","version":"","icon_url":null,"project_id":null,"frozen":false}},)"
                        R"({{"kind":"mod","file":"sodium.jar","enabled":true,"size":{},"sha1":"{}","title":"Sodium",)"
                        R"("version":"0.6.0","icon_url":null,"project_id":null,"frozen":false}},)"
                        R"({{"kind":"mod","file":"Tarnwick-Bench.jar","enabled":true,"size":9,"sha1":"{}",)"
                        R"("title":"Tarnwick-Bench.jar","version":"","icon_url":null,"project_id":null,"frozen":false}}])",
                        test::sha1_hex("pack"), sodium_size, sodium, test::sha1_hex("not a zip")));

  // The expected record is the earlier text with only the empty digest cache replaced, so a change
  // to any other byte of the file fails the comparison. The new entries are keyed by folder and
  // file name, in sorted order.
  std::string golden = before;
  const std::string empty = "\"hash_cache\": {}";
  ASSERT_NE(golden.find(empty), std::string::npos);
  golden.replace(golden.find(empty), empty.size(),
                 fmt::format("\"hash_cache\": {{\n"
                             "    \"mods/Tarnwick-Bench.jar\": {{\n      \"size\": 9,\n      \"mtime_ms\": 1700000001000,\n"
                             "      \"sha1\": \"{}\"\n    }},\n"
                             "    \"mods/sodium.jar\": {{\n      \"size\": {},\n      \"mtime_ms\": 1700000000000,\n"
                             "      \"sha1\": \"{}\"\n    }},\n"
                             "    \"resourcepacks/pack.zip.zip\": {{\n      \"size\": 4,\n      \"mtime_ms\": 1700000002000,\n"
                             "      \"sha1\": \"{}\"\n    }}\n  }}",
                             test::sha1_hex("not a zip"), sodium_size, sodium, test::sha1_hex("pack")));
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), golden);

  // The library card counts the same folder through the same launcher-jar rule.
  const auto cards = call("list_instances", "{}");
  // The card counts more than the listing shows: the listing has two mods, while the folder
  // mymod.jar and the link link.jar bring the card to four.
  ASSERT_TRUE(cards.ok) << cards.json;
  EXPECT_EQ(record::parse_json(cards.json)[0]["mod_count"], 4) << cards.json;  // sodium, Tarnwick-Bench, mymod, link
}

TEST_F(ContentCommands, SwitchingAndRemovingRefuseWhileTheGameRuns) {
  test::write_file(folder / "mods" / "a.jar", "a");
  // Having the key is what counts as running; the value stays null.
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  EXPECT_EQ(error_of(call("set_content_enabled", R"({"id":"a","kind":"mod","file":"a.jar","enabled":false})")),
            "Close the game before changing mods.");
  EXPECT_EQ(error_of(call("remove_content", R"({"id":"a","kind":"mod","file":"a.jar"})")),
            "Close the game before removing mods.");
  EXPECT_EQ(error_of(call("recycle_file", R"({"id":"a","folder":"mods","name":"a.jar"})")),
            "Close the game before removing files.");
  // None of the three refused calls asked for the instant game to be stopped, so a refusal has no
  // side effect on it.
  EXPECT_EQ(hooks->stops, 0);
  EXPECT_EQ(mods(), std::vector<std::string>{"a.jar"});
  // Freezing and the views are allowed meanwhile.
  EXPECT_TRUE(call("set_frozen", R"({"id":"a","file":"a.jar","frozen":true})").ok);
  EXPECT_TRUE(call("list_files", R"({"id":"a","folder":"mods"})").ok);
  // A game of another instance blocks nothing.
  app->games.running_games.with([](auto& games) {
    // Swaps the running game from a to b, so the check has to look at the instance's own key and
    // not at whether the table is empty.
    games.erase("a");
    games["b"] = nullptr;
  });
  const auto off = call("set_content_enabled", R"({"id":"a","kind":"mod","file":"a.jar","enabled":false})");
  EXPECT_EQ(off.json, R"("a.jar.disabled")");
  // Exactly one stop for the whole test: the switch that went through asked for it, while freezing
  // and listing did not.
  EXPECT_EQ(hooks->stops, 1);
}

TEST_F(ContentCommands, SwitchingRefusesBadNamesAndBothNames) {
  // Taking the .disabled ending off this name leaves nothing, which is why the error has no name
  // after the colon.
  EXPECT_EQ(error_of(call("set_content_enabled", R"({"id":"a","kind":"mod","file":".disabled","enabled":true})")),
            "bad file name: ");
  // Finding the text at position 0 makes this a prefix test. What follows is the argument reader's
  // own wording and is not fixed here.
  EXPECT_EQ(error_of(call("set_content_enabled", R"({"id":"a","kind":"pack","file":"a.zip","enabled":true})"))
                .rfind("invalid args `kind` for command `set_content_enabled`: ", 0),
            0u);
  test::write_file(folder / "mods" / "x.jar", "on");
  // With both names present, switching either way would have to replace the other file. The loop
  // tries on to off and off to on, and both files must still be there afterwards.
  test::write_file(folder / "mods" / "x.jar.disabled", "off");
  for (const char* args : {R"({"id":"a","kind":"mod","file":"x.jar","enabled":false})",
                           R"({"id":"a","kind":"mod","file":"x.jar.disabled","enabled":true})"}) {
    EXPECT_EQ(error_of(call("set_content_enabled", args)),
              "Both x.jar and x.jar.disabled are in the folder; remove one of them first.");
  }
  EXPECT_EQ(mods(), (std::vector<std::string>{"x.jar", "x.jar.disabled"}));
}

TEST_F(ContentCommands, RemovingForgetsTheFilesRecords) {
  test::write_file(folder / "mods" / "a.jar.disabled", "a");
  instance::InstanceMeta meta = instance::read_instance_meta(folder);
  // The record uses the enabled name as its key although the file on disk is a.jar.disabled, so
  // removal has to drop the ending before it looks up what to forget.
  meta.content["mods/a.jar"] = {"P", "V", "1", "A", std::nullopt, instance::ContentKind::mod};
  meta.hash_cache["mods/a.jar"] = {1, 1, "s"};
  // An entry for another file, which has to survive: after the removal the digest cache holds one
  // entry, this one.
  meta.hash_cache["mods/b.jar"] = {1, 1, "t"};
  instance::write_instance_meta(folder, meta);
  EXPECT_EQ(error_of(call("remove_content", R"({"id":"a","kind":"mod","file":"../tarnwick.json"})")),
            "bad file name: ../tarnwick.json");
  const auto r = call("remove_content", R"({"id":"a","kind":"mod","file":"a.jar.disabled"})");
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(mods().empty());
  meta = instance::read_instance_meta(folder);
  EXPECT_TRUE(meta.content.empty());
  EXPECT_EQ(meta.hash_cache.size(), 1u);
  // The file is already gone, so the second removal fails. Only the start of the message is
  // compared, as the rest is the system's reason.
  EXPECT_EQ(error_of(call("remove_content", R"({"id":"a","kind":"mod","file":"a.jar.disabled"})"))
                .rfind("remove a.jar.disabled: ", 0),
            0u);
}

TEST_F(ContentCommands, FreezingTwiceKeepsOneCopyAndDropsTheUpdateFinds) {
  app->pending_updates.with([](auto& t) { t["a"] = nullptr; });
  // With no project the file name becomes the key, without its .disabled ending, so this stores
  // a.jar.
  EXPECT_EQ(call("set_frozen", R"({"id":"a","file":"a.jar.disabled","projectId":null,"frozen":true})").json, "null");
  EXPECT_FALSE(app->pending_updates.with([](auto& t) { return t.contains("a"); }));
  // With a project id the id is the key and the file name b.jar is not stored.
  EXPECT_TRUE(call("set_frozen", R"({"id":"a","file":"b.jar","projectId":"P","frozen":true})").ok);
  EXPECT_TRUE(call("set_frozen", R"({"id":"a","file":"a.jar","frozen":true})").ok);
  // The calls stored a.jar, then P, then a.jar again. The older copy is dropped and the key added
  // at the end, which gives P before a.jar.
  EXPECT_EQ(instance::read_instance_meta(folder).frozen, (std::vector<std::string>{"P", "a.jar"}));
  // The finds go even when the record cannot be read.
  app->pending_updates.with([](auto& t) { t["none"] = nullptr; });
  EXPECT_FALSE(call("set_frozen", R"({"id":"none","file":"a.jar","frozen":true})").ok);
  EXPECT_FALSE(app->pending_updates.with([](auto& t) { return t.contains("none"); }));
}

// The file is the row's own, in its folder: a name that reaches elsewhere
// never becomes a frozen key, whether or not the row has a project.
TEST_F(ContentCommands, FreezingRefusesAFileNameThatIsNotPlain) {
  const std::string before = test::read_file(folder / "tarnwick.json");
  for (const std::string name : {"../tarnwick.json", "/etc/passwd", "..", ".", "", "mods/a.jar", "a.jar\\x"}) {
    // With project P the file name would not become the key, yet it is refused just the same, so
    // it is checked before the key is chosen.
    for (const char* project : {"null", R"("P")"}) {
      // Writing the name as JSON escapes its backslash, so the command receives the same
      // characters the expected error is built from.
      const std::string args = fmt::format(R"({{"id":"a","file":{},"projectId":{},"frozen":true}})",
                                           record::write_json(name), project);
      EXPECT_EQ(error_of(call("set_frozen", args)), "bad file name: " + name) << args;
    }
  }
  // The raw literal leaves the escape to the JSON reader, so the command gets a real NUL in the
  // name. The error shows it as visible text, not as the raw character.
  EXPECT_EQ(error_of(call("set_frozen", R"({"id":"a","file":"a.jar\u0000.jar","frozen":true})")),
            "bad file name: a.jar\\x00.jar");
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
}

// Names from the page go into the record as keys and shown texts: each is
// read by its rule before the command does anything, so a refused one leaves
// the record and the last update check's finds as they were.
TEST_F(ContentCommands, NamesFromThePageAreReadByTheirRules) {
  const std::string before = test::read_file(folder / "tarnwick.json");
  // Far beyond the limit, to show that the error text is bounded too: a refused name is cut to its
  // first 64 characters followed by an ellipsis.
  const std::string long_id(5'000, 'p');
  const std::string long_file = std::string(5'000, 'f') + ".jar";
  struct Refused {
    std::string file;
    std::string project;  // JSON
    std::string error;
  };
  // The bare run of 256 letters is one over the 255 that a file name may have. It is refused
  // although project P would have been the key.
  const std::vector<Refused> refused{
      {"a.jar", R"("../tarnwick.json")", "bad project id: ../tarnwick.json"},
      {"a.jar", R"("/etc/passwd")", "bad project id: /etc/passwd"},
      {"a.jar", R"("..")", "bad project id: .."},
      {"a.jar", R"("P\u0000Q")", "bad project id: P\\x00Q"},
      {"a.jar", R"("P\u001b[2J")", "bad project id: P\\x1b[2J"},
      {"a.jar", R"("P\nQ")", "bad project id: P\\x0aQ"},
      {"a.jar", R"("P Q")", "bad project id: P Q"},
      {"a.jar", R"("Pé")", "bad project id: Pé"},
      {"a.jar", record::write_json(long_id), "bad project id: " + long_id.substr(0, 64) + "…"},
      {long_file, "null", "bad file name: " + long_file.substr(0, 64) + "…"},
      {std::string(256, 'f'), R"("P")", "bad file name: " + std::string(64, 'f') + "…"},
  };
  for (const Refused& c : refused) {
    // Put back on every round, since an accepted call would drop the finds. They must survive a
    // refused name, whereas an unreadable record, as in the freezing test above, comes too late to
    // save them.
    app->pending_updates.with([](auto& t) { t["a"] = nullptr; });
    const std::string args = fmt::format(R"({{"id":"a","file":{},"projectId":{},"frozen":true}})",
                                         record::write_json(c.file), c.project);
    EXPECT_EQ(error_of(call("set_frozen", args)), c.error) << args;
    EXPECT_TRUE(app->pending_updates.with([](auto& t) { return t.contains("a"); })) << args;
  }
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);

  // What the catalogue's ids and slugs hold, and the longest file name the
  // system takes, still pass.
  const std::string longest_file = std::string(251, 'f') + ".jar";
  // The 64-letter id is accepted as well. An empty id is not the same as null: it is stored as an
  // empty key and the file name is not used in its place.
  for (const std::string& project : {std::string("AANobbMI"), std::string("fabric-api"), std::string("a_b.c"),
                                     std::string(64, 'p'), std::string()}) {
    const std::string args = fmt::format(R"({{"id":"a","file":{},"projectId":{},"frozen":true}})",
                                         record::write_json(longest_file), record::write_json(project));
    EXPECT_TRUE(call("set_frozen", args).ok) << args;
  }
  // Keys stay in the order of the calls and are not sorted: fabric-api comes before a_b.c.
  EXPECT_EQ(instance::read_instance_meta(folder).frozen,
            (std::vector<std::string>{"AANobbMI", "fabric-api", "a_b.c", std::string(64, 'p'), ""}));

  // A display name is kept as the labels keep text: control characters
  // dropped, trimmed, at most 48 characters; one left blank changes nothing.
  struct Named {
    std::string name;  // JSON
    std::string kept;
  };
  // Only the control character itself goes, so the colour sequence keeps its visible [31m. The
  // limit counts characters and not bytes: é and 47 letters are 48 characters but 49 bytes. The
  // last row is blank once cleaned, so it expects the name kept by the row before it, and the
  // order of the rows matters.
  const std::vector<Named> names{
      {R"("Nu\u0000ll")", "Null"},
      {R"("\u001b[31mRed")", "[31mRed"},
      {R"("Del\u007f")", "Del"},
      {R"("C1\u0085\u009b")", "C1"},
      {R"("Two\nLines\r")", "TwoLines"},
      {R"("  Spaced  ")", "Spaced"},
      {record::write_json(std::string(5'000, 'n')), std::string(48, 'n')},
      {record::write_json("é" + std::string(5'000, 'e')), "é" + std::string(47, 'e')},
      {R"("\u0000\u001b")", "é" + std::string(47, 'e')},
  };
  for (const Named& c : names) {
    const std::string args = fmt::format(R"({{"id":"a","patch":{{"name":{}}}}})", c.name);
    EXPECT_TRUE(call("update_instance", args).ok) << args;
    EXPECT_EQ(instance::read_instance_meta(folder).name, c.kept) << args;
  }
}

TEST_F(ContentCommands, FolderViewsAndRecycling) {
  // Folder names are matched by case: Mods is unknown although mods exists.
  EXPECT_EQ(error_of(call("list_files", R"({"id":"a","folder":"Mods"})")), "unknown folder Mods");
  test::write_file(folder / "mods" / "a.jar", "abc", 5'000);
  EXPECT_EQ(call("list_files", R"({"id":"a","folder":"mods"})").json,
            R"([{"name":"a.jar","is_dir":false,"size":3,"modified_ms":5000}])");
  const auto summary = call("folder_summary", R"({"id":"a"})");
  ASSERT_TRUE(summary.ok);
  // Parsing and dumping sorts the keys, so they stand in another order here than in the raw reply
  // compared below.
  EXPECT_EQ(record::parse_json(summary.json)[0].dump(), R"({"bytes":3,"count":1,"label":"Mods","name":"mods"})");
  // An id with no folder still gets all eight rows, each empty.
  EXPECT_EQ(call("folder_summary", R"({"id":"nobody"})").json,
            R"([{"name":"mods","label":"Mods","count":0,"bytes":0},)"
            R"({"name":"resourcepacks","label":"Resource packs","count":0,"bytes":0},)"
            R"({"name":"shaderpacks","label":"Shader packs","count":0,"bytes":0},)"
            R"({"name":"saves","label":"Worlds","count":0,"bytes":0},)"
            R"({"name":"config","label":"Config","count":0,"bytes":0},)"
            R"({"name":"screenshots","label":"Screenshots","count":0,"bytes":0},)"
            R"({"name":"logs","label":"Logs","count":0,"bytes":0},)"
            R"({"name":"crash-reports","label":"Crash reports","count":0,"bytes":0}])");
  // Asking for a summary only reads; it must not leave a folder behind for the unknown id.
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "nobody")));

  test::TempDir home;
  // The Trash is found through this variable, so the test's files go to a temporary directory and
  // not to the user's own Trash. It is declared after home, so it is undone before that directory
  // is removed.
  test::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  EXPECT_EQ(call("recycle_file", R"({"id":"a","folder":"mods","name":"a.jar"})").json, "null");
  EXPECT_EQ(test::read_file(home / "Trash" / "files" / "a.jar"), "abc");
  // The desktop's Trash keeps a small info file beside each item, under the same name with
  // .trashinfo added.
  EXPECT_TRUE(fs::exists(home / "Trash" / "info" / "a.jar.trashinfo"));
  EXPECT_EQ(error_of(call("recycle_file", R"({"id":"a","folder":"mods","name":"a.jar"})")), "a.jar is no longer there");
  EXPECT_EQ(error_of(call("recycle_file", R"({"id":"a","folder":"mods","name":".."})")), "bad file name: ..");
}

// The game loads resource and shader packs kept as folders: dropped in, each
// is a row of the list that switches off and on, and it goes to the Trash
// whole.
TEST_F(ContentCommands, AFolderPackIsListedSwitchedAndRemoved) {
  // In each case the marker is the path that makes the folder a pack of its kind, and added is the
  // message expected when it is dropped in.
  struct Case {
    std::string kind, folder, name, marker, added;
  };
  const Case cases[] = {
      {"resourcepack", "resourcepacks", "Faithful", "pack.mcmeta", "Added as a resource pack."},
      {"shader", "shaderpacks", "BSL", "shaders/final.fsh", "Added as a shader pack."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path drop = dir / "drop" / c.name;
    // The same text is written for both kinds, so the shader's marker file is not real shader
    // code; its place in the folder is enough.
    const std::string marker = R"({"pack": {"pack_format": 34, "description": "Faithful"}})";
    test::write_file(drop / c.marker, marker);
    test::write_file(drop / "assets" / "minecraft" / "textures" / "block" / "stone.png", "png!");
    const auto added = call("add_files", nlohmann::json{{"id", "a"}, {"paths", {drop.string()}}}.dump());
    ASSERT_TRUE(added.ok) << added.json;
    EXPECT_EQ(added.json, fmt::format(R"([{{"file":"{}","ok":true,"kind":"{}","message":"{}"}}])", c.name, c.kind,
                                      c.added));
    // Beside it, a folder the game would not load.
    test::write_file(folder / c.folder / "notes" / "readme.txt", "x");

    // The size is the sum over the files in the folder: the marker and the four bytes of the
    // image. A folder has no digest, and its title stays the plain name even when the file name
    // ends in .disabled.
    const auto row = [&](const std::string& file, bool enabled) {
      return fmt::format(R"([{{"kind":"{}","file":"{}","enabled":{},"size":{},"sha1":"","title":"{}",)"
                         R"("version":"","icon_url":null,"project_id":null,"frozen":false}}])",
                         c.kind, file, enabled, marker.size() + 4, c.name);
    };
    const std::string record = test::read_file(folder / "tarnwick.json");
    EXPECT_EQ(call("list_content", R"({"id":"a"})").json, row(c.name, true));
    // No digest of a folder is kept.
    EXPECT_EQ(test::read_file(folder / "tarnwick.json"), record);

    const auto off = call("set_content_enabled", nlohmann::json{{"id", "a"}, {"kind", c.kind}, {"file", c.name},
                                                                {"enabled", false}}.dump());
    EXPECT_EQ(off.json, "\"" + c.name + ".disabled\"");
    EXPECT_EQ(call("list_content", R"({"id":"a"})").json, row(c.name + ".disabled", false));

    // Each round gets its own Trash, so the second kind cannot pass on what the first one left
    // there.
    test::TempDir home;
    test::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
    EXPECT_EQ(call("remove_content",
                   nlohmann::json{{"id", "a"}, {"kind", c.kind}, {"file", c.name + ".disabled"}}.dump())
                  .json,
              "null");
    // The notes folder is still on disk but never shows as a row. An empty list here also means
    // the next kind starts with nothing listed.
    EXPECT_EQ(call("list_content", R"({"id":"a"})").json, "[]");
    // The pack arrives in the Trash under the name it had when removed, with its nested files
    // intact.
    const fs::path trashed = home / "Trash" / "files" / (c.name + ".disabled");
    EXPECT_EQ(test::read_file(trashed / c.marker), marker);
    EXPECT_EQ(test::read_file(trashed / "assets" / "minecraft" / "textures" / "block" / "stone.png"), "png!");
    // A folder that is no pack is not removed.
    EXPECT_EQ(error_of(call("remove_content", nlohmann::json{{"id", "a"}, {"kind", c.kind}, {"file", "notes"}}.dump())),
              "remove notes: Is a directory");
    EXPECT_EQ(test::read_file(folder / c.folder / "notes" / "readme.txt"), "x");
  }
}

// A screenshots or logs folder that is a link leads out of the data folder:
// nothing there is moved to the Trash.
TEST_F(ContentCommands, RecyclingRefusesAFolderThatIsALink) {
  test::TempDir outside;
  test::write_file(outside / "ssh" / "id_rsa", "key");
  test::TempDir home;
  test::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  for (const char* name : {"screenshots", "logs"}) {
    // Creating the link would fail if something already stood under that name.
    fs::remove_all(folder / name);
    fs::create_directory_symlink(outside / "ssh", folder / name);
    EXPECT_EQ(error_of(call("recycle_file", nlohmann::json{{"id", "a"}, {"folder", name}, {"name", "id_rsa"}}.dump())),
              std::string("The ") + name + " folder is a link to another place; nothing is moved to the Trash from there.");
  }
  // The link's target still has its file and the Trash did not receive a copy, so the refusal came
  // before anything was moved.
  EXPECT_EQ(test::read_file(outside / "ssh" / "id_rsa"), "key");
  EXPECT_FALSE(fs::exists(home / "Trash" / "files" / "id_rsa"));
}

// The name reaches the file manager as one literal path: nothing runs it.
TEST_F(ContentCommands, RevealHandsTheLiteralPathToTheOpener) {
  const std::string name = "a;$(touch pwned).zip";
  test::write_file(folder / "resourcepacks" / name, "x");
  const fs::path cwd = fs::current_path();
  // A relative touch would write to the working directory. Moving it into the data directory means
  // that a shell running the name would leave pwned where the search below looks.
  fs::current_path(dir.path());
  const auto r = call("reveal_file", R"({"id":"a","folder":"resourcepacks","name":"a;$(touch pwned).zip"})");
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion that could leave the test early.
  fs::current_path(cwd);
  EXPECT_EQ(r.json, "null");
  ASSERT_EQ(opener->revealed.size(), 1u);
  EXPECT_EQ(opener->revealed[0], folder / "resourcepacks" / name);
  EXPECT_TRUE(opener->revealed[0].is_absolute());
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string(), "pwned") << e.path();
  EXPECT_FALSE(fs::exists(folder / "resourcepacks" / "pwned"));

  // Without a name the folder is made when missing and opened.
  EXPECT_EQ(call("reveal_file", R"({"id":"a","folder":"screenshots","name":null})").json, "null");
  EXPECT_TRUE(fs::is_directory(folder / "screenshots"));
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0], (folder / "screenshots").string());

  EXPECT_EQ(error_of(call("reveal_file", R"({"id":"a","folder":"mods","name":"a/b"})")), "bad file name: a/b");
  EXPECT_EQ(error_of(call("reveal_file", R"({"id":"a","folder":"options"})")), "unknown folder options");
  EXPECT_EQ(error_of(call("reveal_file", R"({"id":"..","folder":"mods"})")), ".. is not an instance id");
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "")));
  // Still one from the accepted call: none of the refused ones reached the opener.
  EXPECT_EQ(opener->revealed.size(), 1u);
}

// An id with no record is no instance: nothing is made for it, so a new
// instance of that name later keeps its id instead of taking "-2".
TEST_F(ContentCommands, RevealForAnIdThatIsNoInstanceCreatesNothing) {
  // This id has a folder but no record, which must count the same as having neither. What decides
  // is the record, not the folder.
  fs::create_directories(files::instance_dir(dir.path(), "stray") / "mods");
  for (const char* id : {"nobody", "stray"}) {
    SCOPED_TRACE(id);
    for (const char* args : {R"({"id":"%","folder":"screenshots","name":null})",
                             R"({"id":"%","folder":"mods","name":"x.jar"})"}) {
      // The percent sign stands for the id, so both request shapes, opening a folder and revealing
      // a file, are tried with each id.
      std::string body = args;
      body.replace(body.find('%'), 1, id);
      EXPECT_EQ(error_of(call("reveal_file", body)), "That instance is gone.");
    }
  }
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "nobody")));
  // The existing folder of stray must not gain a screenshots folder, which the first request would
  // make for a real instance.
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "stray") / "screenshots"));
  EXPECT_TRUE(opener->revealed.empty());
  EXPECT_TRUE(opener->opened.empty());
}

// Without the desktop's opener, revealing is refused; the desktop's own
// refuses a missing or relative path before asking any file manager.
TEST_F(ContentCommands, RevealRefusalsOfTheOpeners) {
  // Starts a new App without the recording opener. The instance's record is already on disk, so
  // the call gets as far as needing a file manager.
  start();
  EXPECT_EQ(error_of(call("reveal_file", R"({"id":"a","folder":"mods","name":"x.jar"})")),
            "no file manager is available");
  platform::DesktopOpener desktop;
  const fs::path missing = folder / "mods" / "x.jar";
  // This helper runs a callable and gives back the text of its error, so the opener is tested
  // directly and not through a command.
  EXPECT_EQ(test::error_of([&] { desktop.reveal(missing); }), "reveal " + missing.string() + ": No such file or directory");
  EXPECT_EQ(test::error_of([&] { desktop.reveal("mods/x.jar"); }), "mods/x.jar is not an absolute path");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace tw::app
