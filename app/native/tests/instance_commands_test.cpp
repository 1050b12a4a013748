/*
 * Runs instance commands by name against an app set up in a temporary data folder, then checks
 * both the JSON reply and what is left on disk. A typical test writes a record with make_instance,
 * puts canned replies on the fake server, sends the command through call and reads the record
 * back. Refusals are unwrapped with error_of, and the outcome of a background job with done_of.
 * The server's request count, the stop counter in hooks and the app's table of running games show
 * side effects that a reply alone would hide.
 */
#include "instance_harness.hpp"
#include "commands/instances/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "platform/opener.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

using Answer = test::CommandAnswer;

// The instance commands against a local fake of the game and Fabric services.
struct InstanceCmdCommands : test::InstanceHarness {
  // Writes only tarnwick.json, not the instance.json that get_instance also needs; write_spec adds
  // that one. Every instance is named "Name" with loader 0.16.0, and later tests rely on both, for
  // example when a duplicate gets the id name-copy.
  fs::path make_instance(const std::string& id, const std::string& minecraft = "1.21.1") {
    const fs::path folder = files::instance_dir(dir.path(), id);
    fs::create_directories(folder);
    instance::write_instance_meta(folder, instance::new_instance_meta(id, "Name", minecraft, "0.16.0", "blank", 4096, {}));
    return folder;
  }
};

// Joins the arguments without escaping them, so they must not contain quotes or backslashes. The
// url and sha1 are dummies, which makes these entries fit for listing versions but not for
// installing one.
std::string entry(const std::string& id, const std::string& type, const std::string& time) {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","url":"u","sha1":"s","releaseTime":")" + time + R"("})";
}

// Takes entries that are already JSON text and puts a comma before each one except the first. An
// empty list gives {"latest":{},"versions":[]}, which is still valid JSON.
std::string manifest(std::initializer_list<std::string> entries) {
  std::string out = R"({"latest":{},"versions":[)";
  bool first = true;
  for (const auto& e : entries) {
    if (!first) out += ",";
    out += e;
    first = false;
  }
  return out + "]}";
}

TEST_F(InstanceCmdCommands, ScreenshotsReplyOnePathPerShot) {
  const fs::path folder = make_instance("a");
  // The last argument is the modification time in milliseconds. It comes back as modified_ms 1000,
  // and the three bytes of "abc" as size 3.
  test::write_file(folder / "screenshots" / "s.png", "abc", 1'000);
  const Answer r = call("list_screenshots");
  ASSERT_TRUE(r.ok) << r.json;
  // The reply is compared as text, so the order of the keys is fixed by this test as well as their
  // values.
  EXPECT_EQ(r.json, R"([{"instance_id":"a","instance_name":"Name","file":"s.png","path":")" +
                        (folder / "screenshots" / "s.png").string() + R"(","modified_ms":1000,"size":3}])");
}

TEST_F(InstanceCmdCommands, VersionsKeepReleasesFrom121InManifestOrder) {
  const std::string t121 = "2024-06-13T08:24:03+00:00";
  // Each dropped entry fails for one reason only. 24w40a is newer than 1.21 but is a snapshot, and
  // 1.20.6 is a release but dates from April 2024, before 1.21 in June. 1.21 itself stays in, so
  // two rows remain.
  server.route("GET", "/mc/game/version_manifest_v2.json",
               test::Reply::text(manifest({entry("1.21.1", "release", "2024-08-08T12:24:45+00:00"),
                                           entry("24w40a", "snapshot", "2024-10-02T12:00:00+00:00"),
                                           entry("1.21", "release", t121),
                                           entry("1.20.6", "release", "2024-04-29T12:00:00+00:00")})));
  const Answer r = call("minecraft_versions");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"([{"id":"1.21.1","release_time":"2024-08-08T12:24:45+00:00"},{"id":"1.21","release_time":")" +
                        t121 + R"("}])");

  // Served from memory afterwards, even though the manifest changed.
  server.route("GET", "/mc/game/version_manifest_v2.json", test::Reply::text(manifest({})));
  const Answer again = call("minecraft_versions");
  EXPECT_EQ(again.json, r.json);
  // One request for two calls shows that the second call did not even ask the server whether the
  // manifest had changed.
  EXPECT_EQ(server.request_count(), 1u);
}

// With no 1.21 entry there is no point to cut the list at, so both releases are kept, while the
// old_beta entry is still dropped for its type. The short release times come back exactly as
// given.
TEST_F(InstanceCmdCommands, VersionsWithout121ListEveryRelease) {
  server.route("GET", "/mc/game/version_manifest_v2.json",
               test::Reply::text(manifest({entry("b", "old_beta", "2011"), entry("1.8", "release", "2014"),
                                           entry("1.7", "release", "2013")})));
  const Answer r = call("minecraft_versions");
  EXPECT_EQ(r.json, R"([{"id":"1.8","release_time":"2014"},{"id":"1.7","release_time":"2013"}])");
}

// The order of the three calls matters: two different failures come first, then a good reply. If
// either failure were remembered, the last call could not return the 1.21 row.
TEST_F(InstanceCmdCommands, VersionsFailedFetchCachesNothing) {
  const std::string url = server.url("/mc/game/version_manifest_v2.json");
  server.route("GET", "/mc/game/version_manifest_v2.json", test::Reply::text("not json"));
  const Answer bad = call("minecraft_versions");
  EXPECT_FALSE(bad.ok);
  // An error reply is itself a JSON string, so it is parsed before it is compared. Calling rfind
  // with position 0 can match only at the very start, which makes it a prefix test; the text after
  // the prefix is left open because it carries the parser's own wording.
  EXPECT_EQ(record::parse_json(bad.json).get<std::string>().rfind("unexpected JSON from " + url + ": ", 0), 0u)
      << bad.json;

  server.route("GET", "/mc/game/version_manifest_v2.json", test::Reply::text("", 503));
  const Answer down = call("minecraft_versions");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(record::parse_json(down.json).get<std::string>().rfind("GET " + url, 0), 0u) << down.json;

  server.route("GET", "/mc/game/version_manifest_v2.json",
               test::Reply::text(manifest({entry("1.21", "release", "2024")})));
  const Answer good = call("minecraft_versions");
  EXPECT_EQ(good.json, R"([{"id":"1.21","release_time":"2024"}])");
  // One request for each call: the failures were neither cached nor retried, since a retry after
  // the 503 would push the count above 3.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(InstanceCmdCommands, FabricVersionsListLoadersUnfiltered) {
  // The version differs from the default 1.21.1, so the route below is hit only if the command
  // takes the game version from this instance's record.
  make_instance("inst", "1.21.4");
  // The first loader is unstable and carries extra fields, the second has just the two that
  // matter. Both must be listed, in the server's order, reduced to version and stable.
  server.route("GET", "/v2/versions/loader/1.21.4",
               test::Reply::text(R"([{"loader":{"separator":".","build":1,"version":"0.17.0","stable":false},
                                      "intermediary":{}},{"loader":{"version":"0.16.9","stable":true}}])"));
  const Answer r = call("fabric_versions", R"({"id":"inst"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"([{"version":"0.17.0","stable":false},{"version":"0.16.9","stable":true}])");

  // Unlike the Minecraft version list, this list is fetched anew on each call, so the changed
  // route shows at once.
  server.route("GET", "/v2/versions/loader/1.21.4", test::Reply::text("[]"));
  EXPECT_EQ(call("fabric_versions", R"({"id":"inst"})").json, "[]");
}

// The record has to be read first because it supplies the game version for the request. Without it
// the command fails before anything is sent, hence the count of 0.
TEST_F(InstanceCmdCommands, FabricVersionsOfMissingInstanceAskNothing) {
  const Answer r = call("fabric_versions", R"({"id":"ghost"})");
  EXPECT_FALSE(r.ok);
  const std::string folder = files::instance_dir(dir.path(), "ghost").string();
  EXPECT_EQ(record::parse_json(r.json).get<std::string>().rfind("no tarnwick.json in " + folder + ": ", 0), 0u)
      << r.json;
  EXPECT_EQ(server.request_count(), 0u);
}

// Tests read this file before and after a command and compare the bytes, which also catches a
// rewrite that changes only formatting or an unrelated field.
fs::path meta_file(const fs::path& folder) { return folder / "tarnwick.json"; }

TEST_F(InstanceCmdCommands, UpdateInstanceWritesThePatchedRecord) {
  const fs::path folder = make_instance("a");
  // The patch covers two corrections: the name is trimmed from " New " to "New", and 512 MB is
  // raised to the minimum of 1024. The reply is just null, so the results are read back from disk.
  const Answer r = call("update_instance", R"({"id":"a","patch":{"name":" New ","memory_mb":512,"gc":"zgc"}})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "New");
  EXPECT_EQ(meta.memory_mb, 1024u);
  EXPECT_EQ(meta.gc, "zgc");
  EXPECT_EQ(meta.id, "a");  // the folder is not renamed
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(InstanceCmdCommands, RefusedValuesLeaveTheFileByteIdentical) {
  const fs::path folder = make_instance("a");
  const std::string before = test::read_file(meta_file(folder));
  struct Case {
    const char* args;
    const char* error;  // a prefix of the reply
  };
  // The first two cases pair an acceptable field with a refused one, so applying fields one by one
  // and saving early would change the file. The other three fail while the arguments are decoded,
  // which is why their message names the argument and the command.
  const Case cases[] = {
      {R"({"id":"a","patch":{"name":"Kept?","window_mode":"Windowed"}})", "Unknown window mode."},
      {R"({"id":"a","patch":{"memory_mb":2048,"gc":""}})", "Unknown garbage collector."},
      {R"({"id":"a","patch":{"memory_mb":-5}})", "invalid args `patch` for command `update_instance`"},
      {R"({"id":"a","patch":[null]})", "invalid args `patch` for command `update_instance`"},
      {R"({"id":"a"})", "invalid args `patch` for command `update_instance`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error_of(call("update_instance", c.args)).rfind(c.error, 0), 0u);
    // The text in before is read once and holds for the whole loop, because no case may change the
    // record.
    EXPECT_EQ(test::read_file(meta_file(folder)), before);
  }
}

TEST_F(InstanceCmdCommands, MissingInstanceRepliesTheReadErrorAndCreatesNothing) {
  for (const char* id : {"ghost", "../escape"}) {
    const std::string folder = files::instance_dir(dir.path(), id).string();
    // Each command gets otherwise valid arguments, so the missing record is the only thing left to
    // fail on. The message names the folder that instance_dir gives for the id, also for
    // "../escape".
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"update_instance", nlohmann::json{{"id", id}, {"patch", nlohmann::json::object()}}.dump()},
             {"set_favorite", nlohmann::json{{"id", id}, {"favorite", true}}.dump()},
             {"set_instance_icon", nlohmann::json{{"id", id}}.dump()},
             {"set_synced", nlohmann::json{{"id", id}, {"kind", "options"}, {"on", true}}.dump()}}) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(error_of(call(name, args)).rfind("no tarnwick.json in " + folder + ": ", 0), 0u);
    }
  }
  // No instance is made in this test, so either folder could only come from a command that created
  // directories before it had read the record.
  EXPECT_FALSE(fs::exists(dir / "instances"));
  EXPECT_FALSE(fs::exists(dir / "synced"));
}

TEST_F(InstanceCmdCommands, FavoriteAndEmptyPatchRewriteTheRecord) {
  const fs::path folder = make_instance("a");
  ASSERT_TRUE(call("set_favorite", R"({"id":"a","favorite":true})").ok);
  EXPECT_TRUE(instance::read_instance_meta(folder).favorite);
  const std::string marked = test::read_file(meta_file(folder));
  ASSERT_TRUE(call("set_favorite", R"({"id":"a","favorite":true})").ok);
  ASSERT_TRUE(call("update_instance", R"({"id":"a","patch":{}})").ok);
  // Setting the same favorite again and applying an empty patch both leave identical bytes, so
  // neither may stamp a time or reorder fields in the record.
  EXPECT_EQ(test::read_file(meta_file(folder)), marked);
  ASSERT_TRUE(call("set_favorite", R"({"id":"a","favorite":false})").ok);
  EXPECT_FALSE(instance::read_instance_meta(folder).favorite);
  EXPECT_EQ(hooks->stops.load(), 0);  // works while a game runs; the warm game stays
}

TEST_F(InstanceCmdCommands, IconIsCopiedRecordedAndRemoved) {
  const fs::path folder = make_instance("a");
  const std::string png = test::png_bytes(2, 2, test::Rgba{});
  // The upper-case extension is deliberate: the copy is stored and recorded as icon.png, whatever
  // the source file is called.
  test::write_file(dir / "pics" / "Me.PNG", png);
  ASSERT_TRUE(call("set_instance_icon", nlohmann::json{{"id", "a"}, {"path", (dir / "pics" / "Me.PNG").string()}}.dump()).ok);
  EXPECT_EQ(instance::read_instance_meta(folder).icon, std::optional<std::string>("icon.png"));
  EXPECT_EQ(test::read_file(folder / "icon.png"), png);

  // The file is 8 * 1024 * 1024 + 1 = 8388609 bytes, one over the limit. It is tried while an icon
  // is already set, so the checks below can show that a refusal keeps both the old file and the
  // record.
  test::write_file(dir / "pics" / "big.gif", std::string(8 * 1024 * 1024 + 1, 'x'));
  const std::string before = test::read_file(meta_file(folder));
  EXPECT_EQ(error_of(call("set_instance_icon", nlohmann::json{{"id", "a"}, {"path", (dir / "pics" / "big.gif").string()}}.dump())),
            "The image is larger than 8 MB.");
  EXPECT_EQ(test::read_file(meta_file(folder)), before);
  EXPECT_TRUE(fs::exists(folder / "icon.png"));

  // A null path means removal, and it must clear the recorded name and delete the file together.
  ASSERT_TRUE(call("set_instance_icon", R"({"id":"a","path":null})").ok);
  EXPECT_EQ(instance::read_instance_meta(folder).icon, std::nullopt);
  EXPECT_FALSE(fs::exists(folder / "icon.png"));
}

TEST_F(InstanceCmdCommands, SyncedSwitchSeedsBacksUpAndKeepsOneEntry) {
  const fs::path first = make_instance("first");
  const fs::path second = make_instance("second");
  test::write_file(first / "options.txt", "fov:90\n");
  test::write_file(second / "options.txt", "fov:70\n");

  // Kinds are matched with their case, so "Options" is unknown. The ghost instance gets the same
  // message, which shows that the kind is checked before the record is read.
  EXPECT_EQ(error_of(call("set_synced", R"({"id":"first","kind":"Options","on":true})")), "Unknown synced setting.");
  EXPECT_EQ(error_of(call("set_synced", R"({"id":"ghost","kind":"Options","on":true})")), "Unknown synced setting.");

  // There is no shared copy yet, so this instance's file becomes it. Nothing of the instance is at
  // risk of being replaced, so no backup is made.
  ASSERT_TRUE(call("set_synced", R"({"id":"first","kind":"options","on":true})").ok);
  EXPECT_EQ(test::read_file(dir / "synced" / "options.txt"), "fov:90\n");
  EXPECT_FALSE(fs::exists(first / ".backups"));
  EXPECT_EQ(instance::read_instance_meta(first).synced, (std::vector<std::string>{"options"}));

  ASSERT_TRUE(call("set_synced", R"({"id":"second","kind":"servers","on":true})").ok);  // nothing on either side
  EXPECT_FALSE(fs::exists(dir / "synced" / "servers.dat"));
  // A shared copy with fov:90 now exists, so the differing file of this instance is backed up in a
  // sync- folder. The switch itself does not overwrite options.txt, which still reads fov:70
  // afterwards.
  ASSERT_TRUE(call("set_synced", R"({"id":"second","kind":"options","on":true})").ok);
  EXPECT_EQ(test::read_file(second / "options.txt"), "fov:70\n");
  ASSERT_TRUE(fs::exists(second / ".backups"));
  const auto backup = *fs::directory_iterator(second / ".backups");
  EXPECT_EQ(backup.path().filename().string().rfind("sync-", 0), 0u);
  EXPECT_EQ(test::read_file(backup.path() / "options.txt"), "fov:70\n");
  // "servers" is listed although neither side had a servers.dat, so the setting is recorded even
  // when there is nothing to copy.
  EXPECT_EQ(instance::read_instance_meta(second).synced, (std::vector<std::string>{"servers", "options"}));

  // Switching on a kind that is already on moves it to the end instead of adding it twice:
  // servers, options becomes options, servers.
  ASSERT_TRUE(call("set_synced", R"({"id":"second","kind":"servers","on":true})").ok);
  EXPECT_EQ(instance::read_instance_meta(second).synced, (std::vector<std::string>{"options", "servers"}));
  ASSERT_TRUE(call("set_synced", R"({"id":"second","kind":"options","on":false})").ok);
  // hotbars was never on for this instance. Switching it off still succeeds and leaves the list
  // alone.
  ASSERT_TRUE(call("set_synced", R"({"id":"second","kind":"hotbars","on":false})").ok);
  EXPECT_EQ(instance::read_instance_meta(second).synced, (std::vector<std::string>{"servers"}));
  EXPECT_EQ(test::read_file(second / "options.txt"), "fov:70\n");
}

TEST_F(InstanceCmdCommands, FailedSeedingLeavesTheKeyOff) {
  const fs::path folder = make_instance("a");
  test::write_file(folder / "options.txt", "x");
  // A plain file with the folder's name makes it impossible to create the shared copy. The error
  // wording is left open, and the test only asks that there is one.
  test::write_file(dir / "synced", "a file where the folder belongs");
  const std::string before = test::read_file(meta_file(folder));
  EXPECT_NE(error_of(call("set_synced", R"({"id":"a","kind":"options","on":true})")), "");
  // The setting may be recorded only after seeding has worked; otherwise the record would claim a
  // sync that has no shared copy behind it.
  EXPECT_EQ(test::read_file(meta_file(folder)), before);
}

// Writes the second file get_instance depends on, with just the Java fields filled in. The view
// test expects these exact two values back.
void write_spec(const fs::path& folder) {
  instance::InstanceSpec spec;
  spec.java = "/rt/bin/java";
  spec.java_version = "21.0.4";
  instance::write_instance_spec(folder, spec);
}

TEST_F(InstanceCmdCommands, ListIsNewestFirstAndSkipsBrokenRecords) {
  EXPECT_EQ(call("list_instances").json, "[]");
  // The creation times are set by hand so that the order does not depend on how fast the records
  // are written. The older one is written first, so listing in order of writing would fail.
  for (const auto& [id, created] : std::vector<std::pair<std::string, std::uint64_t>>{{"old", 1000}, {"new", 3000}}) {
    const fs::path folder = files::instance_dir(dir.path(), id);
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta(id, id, "1.21.1", "0.16.0", "blank", 4096, {});
    meta.created_ms = created;
    instance::write_instance_meta(folder, meta);
  }
  // The JSON is cut off after the key. The list must leave this folder out and still return the
  // other two.
  test::write_file(files::instance_dir(dir.path(), "broken") / "tarnwick.json", "{\"id\":");
  const auto rows = record::parse_json(call("list_instances").json);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "new");
  EXPECT_EQ(rows[1]["id"], "old");
  // Counts the fields of a list row, so adding or removing one means changing this number, and
  // likely the 34 of the full view further down.
  EXPECT_EQ(rows[0].size(), 27u);
  EXPECT_EQ(rows[0]["running"], false);
  // The expected message is taken from the reader itself, so the test demands the same text from
  // get_instance without fixing its wording here.
  std::string reader_text;
  try {
    instance::read_instance_meta(files::instance_dir(dir.path(), "broken"));
  } catch (const std::exception& e) {
    reader_text = tw::error_text(e);
  }
  // An empty text would mean that the reader accepted the broken record, and the comparison below
  // would then prove nothing.
  ASSERT_FALSE(reader_text.empty());
  EXPECT_EQ(error_of(call("get_instance", R"({"id":"broken"})")), reader_text);
}

TEST_F(InstanceCmdCommands, RunningFollowsTheGameTable) {
  write_spec(make_instance("a"));
  // A null game is enough, because running depends on whether the id is in the table and not on
  // the value stored there. The record on disk is not touched, so the flag has to be worked out on
  // each call.
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  EXPECT_EQ(record::parse_json(call("list_instances").json)[0]["running"], true);
  EXPECT_EQ(record::parse_json(call("get_instance", R"({"id":"a"})").json)["running"], true);
  app->games.running_games.with([](auto& games) { games.erase("a"); });
  EXPECT_EQ(record::parse_json(call("list_instances").json)[0]["running"], false);
  EXPECT_EQ(record::parse_json(call("get_instance", R"({"id":"a"})").json)["running"], false);
}

TEST_F(InstanceCmdCommands, ViewAddsTheInstalledJavaAndTheFolder) {
  const fs::path folder = make_instance("a");
  // Only the record exists at this point. The full view needs instance.json for the Java details
  // and fails, while the list gets by without it.
  const std::string missing = error_of(call("get_instance", R"({"id":"a"})"));
  EXPECT_EQ(missing.rfind("no instance.json in " + folder.string() + "; install it first: ", 0), 0u) << missing;
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 1u);  // listed all the same

  write_spec(folder);
  const Answer r = call("get_instance", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  const auto view = record::parse_json(r.json);
  EXPECT_EQ(view.size(), 34u);
  EXPECT_EQ(view["java_version"], "21.0.4");
  EXPECT_EQ(view["java_path"], "/rt/bin/java");
  // dir and path carry the same folder, and both keys have to be present.
  EXPECT_EQ(view["dir"], folder.string());
  EXPECT_EQ(view["path"], folder.string());
  EXPECT_EQ(error_of(call("get_instance", "{}")).rfind("invalid args `id` for command `get_instance`", 0), 0u);
}

// While the game runs, the refusal is the direct answer to the call. No job is started, so no
// task-done event appears, and the stop counter stays at 0.
TEST_F(InstanceCmdCommands, FabricLoaderRefusedWhileTheGameRuns) {
  make_instance("a");
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  EXPECT_EQ(error_of(call("set_fabric_loader", R"({"id":"a","version":"0.16.9"})")),
            "Close the game before changing the Fabric Loader.");
  EXPECT_TRUE(sink.named("task-done").empty());
  EXPECT_EQ(hooks->stops.load(), 0);
}

TEST_F(InstanceCmdCommands, FabricLoaderJobRefusesBadVersionsAndMissingRecords) {
  const fs::path folder = make_instance("a");
  const std::string before = test::read_file(meta_file(folder));
  // Among the refused versions are one with a space, one with a slash and one with a non-ASCII
  // letter, given as its two UTF-8 bytes. Unlike the refusal for a running game, these arrive as
  // the outcome of a job, whose label repeats the version as it was sent.
  for (const std::string v : {"0.16 9", "0.16/9", "0.16.\xC3\xA9", ""}) {
    const auto done = done_of(call("set_fabric_loader", nlohmann::json{{"id", "a"}, {"version", v}}.dump()));
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["error"], v + " is not a Fabric Loader version");
    EXPECT_EQ(done["label"], "Switching to Fabric Loader " + v);
  }
  EXPECT_EQ(test::read_file(meta_file(folder)), before);
  EXPECT_EQ(server.request_count(), 0u);
  // Four versions give four stops. The count is read here because the ghost job below comes after
  // it and is not part of the sum.
  EXPECT_EQ(hooks->stops.load(), 4);  // the idle check ends the warm game each time

  const auto ghost = done_of(call("set_fabric_loader", R"({"id":"ghost","version":"0.16.9"})"));
  EXPECT_EQ(ghost["ok"], false);
  EXPECT_EQ(ghost["error"].get<std::string>().rfind(
                "no tarnwick.json in " + files::instance_dir(dir.path(), "ghost").string() + ": ", 0),
            0u);
}

TEST_F(InstanceCmdCommands, FabricLoaderJobInstallsAndRecordsTheLoader) {
  const fs::path folder = make_instance("a");
  // A Java home of the user's own, so nothing is downloaded for Java.
  test::write_file(dir / "jdk" / "bin" / "java", "");
  test::write_file(dir / "jdk" / "release", "JAVA_VERSION=\"21.0.4\"\n");
  // Besides setting the Java path, this renames the instance, so the end of the test can show that
  // the job changes the loader in the current record and keeps the other fields.
  instance::update_instance_meta(app->record_locks, dir.path(), "a", [&](instance::InstanceMeta& m) {
    m.java_override = dir / "jdk" / "bin" / "java";
    m.name = "Kept";
  });

  const std::string client_jar = "client jar bytes";
  const std::string index = R"({"objects":{}})";
  // Hashes and sizes are computed from the very bytes served below, so the downloads pass a check
  // against them. The empty libraries and the empty objects in the index leave only the index and
  // the client jar to fetch.
  const nlohmann::json version = {
      {"id", "1.21.1"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex", {{"id", "17"}, {"sha1", test::sha1_hex(index)}, {"size", index.size()}, {"url", server.url("/index.json")}}},
      {"downloads", {{"client", {{"sha1", test::sha1_hex(client_jar)}, {"size", client_jar.size()}, {"url", server.url("/client.jar")}}}}},
      {"libraries", nlohmann::json::array()},
      {"type", "release"}};
  // Serialised once, because the manifest's sha1 must belong to exactly the text that the route
  // sends.
  const std::string version_text = version.dump();
  // The entry is written out here because entry() puts in dummy values, while an install follows
  // the url and needs the real sha1.
  server.route("GET", "/mc/game/version_manifest_v2.json",
               test::Reply::text(manifest({R"({"id":"1.21.1","type":"release","url":")" + server.url("/1.21.1.json") +
                                           R"(","sha1":")" + test::sha1_hex(version_text) +
                                           R"(","releaseTime":"2024"})"})));
  server.route("GET", "/1.21.1.json", test::Reply::text(version_text));
  server.route("GET", "/index.json", test::Reply::text(index));
  server.route("GET", "/client.jar", test::Reply::text(client_jar));
  server.route("GET", "/v2/versions/loader/1.21.1/0.15.11/profile/json",
               test::Reply::text(R"({"id":"fabric-loader-0.15.11-1.21.1","mainClass":"Knot","libraries":[]})"));

  const auto done = done_of(call("set_fabric_loader", R"({"id":"a","version":"0.15.11"})"));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"].dump(), R"({"fabric_loader":"0.15.11","instance_id":"a"})");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.fabric_loader, "0.15.11");
  EXPECT_EQ(meta.minecraft, "1.21.1");
  EXPECT_EQ(meta.name, "Kept");
  // The loader is stored in two places, the record and the installed spec, and the job has to
  // update both.
  EXPECT_EQ(instance::read_instance_spec(folder).fabric_loader, "0.15.11");
}

using test::RecordingOpener;

TEST_F(InstanceCmdCommands, OpenFolderCreatesAndOpensTheChosenFolder) {
  auto opener = std::make_shared<RecordingOpener>();
  // The app is started with an opener that only notes the paths it is given, so no real file
  // manager is launched. This has to happen before the first open_folder call.
  start({.web = test::web_client(), .services = test::with_opener(opener)});
  const fs::path folder = make_instance("a");
  struct Case {
    const char* args;
    fs::path opened;
  };
  // Null and absent arguments count the same and give the data folder. "config" and "Mods" are not
  // accepted as subfolders, the latter because of its case, so the instance folder opens instead.
  // "saves" without an id lies directly in the data folder, and "fresh" has no record but its
  // folder is created all the same.
  const Case cases[] = {
      {"{}", dir.path()},
      {R"({"id":null,"sub":null})", dir.path()},
      {R"({"id":"a","sub":"config"})", folder},
      {R"({"id":"a","sub":"Mods"})", folder},
      {R"({"id":"a","sub":"screenshots"})", folder / "screenshots"},
      {R"({"sub":"saves"})", dir.path() / "saves"},
      {R"({"id":"fresh"})", files::instance_dir(dir.path(), "fresh")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Answer r = call("open_folder", c.args);
    EXPECT_EQ(r.json, "null");
    // Has to stop the test when nothing was recorded, since calling back() on an empty vector is
    // undefined.
    ASSERT_FALSE(opener->opened.empty());
    EXPECT_EQ(opener->opened.back(), c.opened.string());
    EXPECT_TRUE(fs::is_directory(c.opened));
  }
  // Remembers the count so that the two refused ids can be shown to open nothing. The folder check
  // at the end shows that a refused id creates nothing either.
  const std::size_t opened = opener->opened.size();
  EXPECT_EQ(error_of(call("open_folder", R"({"id":"..","sub":"mods"})")), ".. is not an instance id");
  EXPECT_EQ(opener->opened.size(), opened);
  EXPECT_EQ(error_of(call("open_folder", R"({"id":".not-an-instance"})")), ".not-an-instance is not an instance id");
  EXPECT_EQ(opener->opened.size(), opened);
  EXPECT_FALSE(fs::exists(dir / "instances" / ".not-an-instance"));
}

TEST_F(InstanceCmdCommands, DuplicateRepliesTheNewIdUnlessTheGameRuns) {
  make_instance("a");
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  EXPECT_EQ(error_of(call("duplicate_instance", R"({"id":"a"})")), "Close the game before duplicating it.");
  // The copy's id comes from its new name, "Name copy", and not from the source id "a", so this is
  // the folder a premature copy would have left.
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "name-copy")));
  EXPECT_EQ(hooks->stops.load(), 0);

  app->games.running_games.with([](auto& games) { games.clear(); });
  const Answer r = call("duplicate_instance", R"({"id":"a"})");
  EXPECT_EQ(r.json, R"("name-copy")");
  EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), "name-copy")).name, "Name copy");
  // The refused attempt left the counter at 0, so this single stop belongs to the duplication that
  // went through.
  EXPECT_EQ(hooks->stops.load(), 1);
}

}  // namespace
}  // namespace tw::app
