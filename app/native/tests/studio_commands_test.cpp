/*
 * Runs the studio commands through a command table against a temporary state folder and compares
 * the JSON replies, the refusal texts and the files left on disk. One fixture covers commands that
 * work from local files: choices in studio.json, game jars under `versions`, instances and
 * imported zips. The other adds a fake catalogue and a local TLS server for pack downloads.
 * Replies are mostly compared as raw text, so the order of their keys is part of what is pinned.
 * Commands that answer before the dispatcher returns go through `call_in_place`; the rest go
 * through the `call` of the shared base.
 */
#include "commands/studio/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/digest.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "support/env.hpp"
#include "support/fake_modrinth.hpp"
#include "command_calls.hpp"
#include "platform/opener.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using Answer = test::CommandAnswer;

using test::RecordingOpener;

// The constructor registers the commands once. A test that needs other services calls `start`
// again and keeps using the same table.
struct StudioCommands : test::CommandState {
  StudioCommands() {
    start();
    register_studio_commands(table);
  }

  // A synchronous command answers before the dispatcher returns.
  Answer call_in_place(std::string name, std::string args = "{}") {
    // The preset text survives if the command has not replied by the time the dispatcher returns.
    // The callback writes to this local by reference, so a command that replies later must not be
    // called this way.
    Answer answer{false, "no reply"};
    dispatch_command(table, *app, handle, {std::move(name), std::move(args), [&](bool ok, std::string json) {
                                             answer = {ok, std::move(json)};
                                           }});
    return answer;
  }

  // Tests write this file by hand to set up a state, and read it back to see what a command
  // stored.
  fs::path studio_json() const { return dir / "studio.json"; }
};

TEST_F(StudioCommands, ChoosingWritesTheFileAndAnswersWithTheChoices) {
  // The source arrives with its keys out of order, one key nobody knows and no colour. The answer
  // puts `kind` first, drops `extra` and fills in `"colour":null`.
  Answer a = call_in_place("studio_choose", R"({"slot":"sword","source":{"look":"low","kind":"own","extra":1}})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"sword":{"kind":"own","look":"low","colour":null}})");
  // A pack source names its file by forty hex digits and carries no path; `abc` is refused as such
  // a name further down.
  a = call_in_place("studio_choose",
                    R"({"slot":"crystal","source":{"kind":"pack","project":"local","title":"Crisp PvP",)"
                    R"("file":"da39a3ee5e6b4b0d3255bfef95601890afd80709"}})");
  ASSERT_TRUE(a.ok) << a.json;
  a = call_in_place("studio_choose", R"({"slot":"tex:block/stone.png","source":{"kind":"own","look":"plain","colour":"#3366FF"}})");
  ASSERT_TRUE(a.ok) << a.json;
  // The stored form is indented by two spaces, has no newline at the end and is sorted by slot:
  // `crystal` comes before `sword` although `sword` was chosen first.
  EXPECT_EQ(test::read_file(studio_json()),
            R"({
  "crystal": {
    "kind": "pack",
    "project": "local",
    "title": "Crisp PvP",
    "file": "da39a3ee5e6b4b0d3255bfef95601890afd80709"
  },
  "sword": {
    "kind": "own",
    "look": "low",
    "colour": null
  },
  "tex:block/stone.png": {
    "kind": "own",
    "look": "plain",
    "colour": "#3366FF"
  }
})");

  // Clearing, with null or without the key.
  a = call_in_place("studio_choose", R"({"slot":"sword","source":null})");
  ASSERT_TRUE(a.ok) << a.json;
  a = call_in_place("studio_choose", R"({"slot":"crystal"})");
  ASSERT_TRUE(a.ok) << a.json;
  // Both cleared slots are gone as keys, not kept with a null value, and the texture choice is
  // untouched.
  EXPECT_EQ(a.json, R"({"tex:block/stone.png":{"kind":"own","look":"plain","colour":"#3366FF"}})");
}

TEST_F(StudioCommands, ClearingWithoutAFileStillWritesOne) {
  // There is neither a file nor a choice to clear here, and the command still succeeds.
  const Answer a = call_in_place("studio_choose", R"({"slot":"held"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "{}");
  EXPECT_EQ(test::read_file(studio_json()), "{}");
}

TEST_F(StudioCommands, AFileWithADuplicateFieldReadsAsNoChoices) {
  // Two `look` keys in one object: a lenient parser would keep one of them and report a valid
  // choice. The command has to treat the file as holding nothing, without failing.
  test::write_file(studio_json(), R"({"sword":{"kind":"own","look":"low","look":"clear","colour":null}})");
  const Answer state = call_in_place("studio_state");
  ASSERT_TRUE(state.ok) << state.json;
  const auto reply = record::parse_json(state.json);
  EXPECT_EQ(reply["choices"], nlohmann::json::object());
  // The number of slots is pinned, so a new slot changes this count and may shift the index 23
  // used below.
  ASSERT_EQ(reply["slots"].size(), 47u);
  // The start and the end are matched on the raw text, because that shows the key order inside a
  // slot and that `slots` comes before `choices`.
  EXPECT_TRUE(state.json.starts_with(
      R"({"slots":[{"id":"crystal","label":"End crystal","group":"PvP","looks":["colour","clear"]},{"id":)"))
      << state.json;
  EXPECT_TRUE(state.json.ends_with(R"(,"looks":["colour","low"]}],"choices":{}})")) << state.json;
  EXPECT_EQ(reply["slots"][23], (nlohmann::json{{"id", "pickaxe"}, {"label", "Pickaxes"}, {"group", "Armour"},
                                                {"looks", {"colour"}}}));

  // The next choice replaces the whole file with that one choice.
  ASSERT_TRUE(call_in_place("studio_choose", R"({"slot":"bow","source":{"kind":"own","look":"plain"}})").ok);
  // Asked through `studio_state` and not taken from the reply of the choice, so this sees what was
  // kept. The damaged `sword` entry must not come back beside `bow`.
  EXPECT_EQ(record::parse_json(call_in_place("studio_state").json)["choices"],
            record::parse_json(R"({"bow":{"kind":"own","look":"plain","colour":null}})"));
}

TEST_F(StudioCommands, RefusalsReachThePageAsText) {
  // A known content to begin with, so that a refused command that writes anyway is noticed.
  test::write_file(studio_json(), "{}");
  struct Case {
    const char* args;
    const char* error;
  };
  // The first five cases fail on the shape of the arguments, the others on their values. `Sword`
  // shows that slot ids are case-sensitive, and together with the texture case that the slot is
  // checked even when the call would merely clear it. `#12345` is one digit short of the `#3366FF`
  // accepted above.
  const Case cases[] = {
      {R"({})", "invalid args `slot` for command `studio_choose`: command studio_choose missing required key slot"},
      {R"({"slot":5})", "invalid args `slot` for command `studio_choose`: invalid type: integer `5`, expected a string"},
      {R"({"slot":"sword","source":{"kind":"own"}})",
       "invalid args `source` for command `studio_choose`: missing field `look`"},
      {R"({"slot":"sword","source":{"kind":"mine","look":"low"}})",
       "invalid args `source` for command `studio_choose`: unknown variant `mine`, expected `own` or `pack`"},
      {R"({"slot":"sword","source":"own"})",
       "invalid args `source` for command `studio_choose`: invalid type: string \"own\", expected internally tagged "
       "enum Source"},
      {R"({"slot":"Sword","source":null})", "no style slot \"Sword\""},
      {R"({"slot":"tex:gui/icons.png"})", "not a block or item texture: gui/icons.png"},
      {R"({"slot":"sword","source":{"kind":"own","look":"small  low"}})", "unknown look \"small  low\""},
      {R"({"slot":"sword","source":{"kind":"own","look":"low","colour":"#12345"}})", "not a colour: #12345"},
      {R"({"slot":"sword","source":{"kind":"pack","project":"p","title":"t","file":"abc"}})", "not a pack file name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call_in_place("studio_choose", c.args)), c.error) << c.args;
    // Checked inside the loop, so the case that touched the file is the one that fails.
    EXPECT_EQ(test::read_file(studio_json()), "{}");
  }
}

TEST_F(StudioCommands, OpeningThePackSiteGoesToTheOpener) {
  auto opener = std::make_shared<RecordingOpener>();
  // The refusal text is set ahead, but the first call succeeds because `refuse` is switched on
  // later.
  opener->refusal = "no web browser handler is available";
  // Replaces the app made by the fixture with one that has this opener; the commands need no
  // second registration.
  start({.services = test::with_opener(opener)});
  const Answer a = call_in_place("studio_open_packsmc");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://modrinth.com/resourcepacks"}));
  opener->refuse = true;
  // The opener's own words reach the page unchanged.
  EXPECT_EQ(error_of(call_in_place("studio_open_packsmc")), "no web browser handler is available");
}

TEST_F(StudioCommands, BrandTexturesComeFromTheGameAndStayCached) {
  // Without a game jar the answer is an empty object, not an error. That emptiness must not be
  // cached, since the same command has to find the jar added below.
  EXPECT_EQ(call("brand_textures").json, "{}");
  test::ZipBuilder zip;
  for (const char* name : {"block/small_amethyst_bud", "block/medium_amethyst_bud", "block/large_amethyst_bud",
                           "block/amethyst_cluster", "item/amethyst_shard"})
    zip.add(std::string("assets/minecraft/textures/") + name + ".png", "png");
  // The jar is looked up as `versions/<id>/<id>.jar`, so the folder and the file share a name.
  fs::create_directories(dir / "versions" / "1.21.1");
  zip.write(dir / "versions" / "1.21.1" / "1.21.1.jar");
  // The textures hold the three bytes `png`, which are `cG5n` in base64. They are no real image,
  // so the command has to pass the bytes on without decoding them.
  const std::string url = "data:image/png;base64,cG5n";
  // The keys come in alphabetical order, not in the order the zip was filled.
  const std::string expected = R"({"cluster":")" + url + R"(","large":")" + url + R"(","medium":")" + url +
                               R"(","shard":")" + url + R"(","small":")" + url + R"("})";
  Answer a = call("brand_textures");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, expected);
  // With the jar gone, an equal second answer can come from nothing but the cache.
  fs::remove_all(dir / "versions");
  EXPECT_EQ(call("brand_textures").json, expected);
}

TEST_F(StudioCommands, ApplyingBuildsThePackAndSwitchesItOn) {
  // The jar's version has to match `meta.minecraft` below, since the pack is built from that
  // game's textures.
  fs::create_directories(dir / "versions" / "1.21.4");
  test::ZipBuilder()
      .add("assets/minecraft/textures/item/ender_pearl.png", test::png_bytes(1, 1, test::Rgba{1, 2, 3, 255}))
      .write(dir / "versions" / "1.21.4" / "1.21.4.jar");
  const fs::path folder = dir / "instances" / "pvp";
  instance::InstanceMeta meta;
  meta.id = "pvp";
  meta.name = "PvP";
  meta.minecraft = "1.21.4";
  fs::create_directories(folder);
  instance::write_instance_meta(folder, meta);

  // The instance and the jar are ready, so the missing choice is the one thing left to refuse.
  EXPECT_EQ(error_of(call("studio_apply", R"({"id":"pvp"})")), "Pick a style for at least one thing first.");
  ASSERT_TRUE(call_in_place("studio_choose", R"({"slot":"pearl","source":{"kind":"own","look":"plain"}})").ok);
  const Answer a = call("studio_apply", R"({"id":"pvp"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  // `unzip -Z1` prints one entry name per line in archive order. This pins that `pack.mcmeta`
  // comes first and that nothing but the chosen slot is packed; the machine needs `unzip`
  // installed.
  EXPECT_EQ(test::command_output("unzip -Z1 '" + (folder / "resourcepacks" / "Tarnwick Styles.zip").string() + "'"),
            "pack.mcmeta\nassets/minecraft/textures/item/ender_pearl.png\n");
  // The test made no options.txt, so applying has to create it, and it lists `vanilla` ahead of
  // the new pack.
  EXPECT_EQ(test::read_file(folder / "options.txt"), "resourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n");

  EXPECT_EQ(error_of(call("studio_apply", R"({"id":"gone"})")), "That instance is gone.");
  // The path leads to the existing instance folder and is refused all the same: an id is a name,
  // not a path.
  EXPECT_EQ(error_of(call("studio_apply", R"({"id":"../instances/pvp"})")), "That instance is gone.");
  // The key alone marks the instance as running; the null game behind it must not be dereferenced.
  app->games.running_games.with([](auto& games) { games["pvp"] = nullptr; });
  // Removed first, so that a refused call that still writes options would make the file appear
  // again.
  fs::remove(folder / "options.txt");
  EXPECT_EQ(error_of(call("studio_apply", R"({"id":"pvp"})")), "Close the game before changing its styles.");
  EXPECT_FALSE(fs::exists(folder / "options.txt"));
}

TEST_F(StudioCommands, ImportingAZipAnswersItsSourceAndSlots) {
  // The bytes are kept so that the expected digest is computed from exactly what is written.
  const std::string zip = test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", "s").bytes();
  test::write_file(dir / "Stone Age.zip", zip);
  // Doubled braces are `fmt`'s escape for single ones. The path is pasted in without JSON
  // escaping, which holds as long as it has no quotes or backslashes.
  const Answer a = call("studio_import", fmt::format(R"({{"path":"{}"}})", (dir / "Stone Age.zip").string()));
  ASSERT_TRUE(a.ok) << a.json;
  // The title is the file name without its extension, `file` is the SHA-1 of the whole zip, and
  // the slots are those its textures can fill.
  EXPECT_EQ(a.json, R"({"source":{"kind":"pack","project":"local","title":"Stone Age","file":")" +
                        digest::sha1_hex(zip) + R"("},"slots":["stone"]})");
  EXPECT_EQ(error_of(call("studio_import", fmt::format(R"({{"path":"{}"}})", (dir / "Stone Age.zip").string() + "x"))),
            "No such file or directory");
}

TEST_F(StudioCommands, PreviewsTexturesAndLocalPacksAnswerFromTheBlockingPool) {
  // With no game jar a preview is refused with advice, while the texture search below simply finds
  // nothing.
  EXPECT_EQ(error_of(call("studio_preview", R"({"slot":"stone","source":{"kind":"own","look":"plain"}})")),
            "Play any Minecraft version once first: the Studio starts from its textures.");
  EXPECT_EQ(call("studio_textures", R"({"query":"s"})").json, "[]");
  fs::create_directories(dir / "versions" / "1.21.4");
  // The image is 16 wide and 32 high, two square frames on top of each other, so the preview has
  // to cut out the first.
  test::ZipBuilder()
      .add("assets/minecraft/textures/block/stone.png", test::png_bytes(16, 32, test::Rgba{1, 2, 3, 255}))
      .write(dir / "versions" / "1.21.4" / "1.21.4.jar");
  const Answer preview = call("studio_preview", R"({"slot":"stone","source":{"kind":"own","look":"plain"}})");
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_TRUE(preview.json.starts_with("\"data:image/png;base64,")) << preview.json;
  // A jar is present but holds no dirt texture: that gives null, unlike the refusal for having no
  // jar.
  EXPECT_EQ(call("studio_preview", R"({"slot":"dirt","source":{"kind":"own","look":"plain"}})").json, "null");
  // The capital letter still finds `stone.png`. The id in the result has the form that
  // `studio_choose` accepts as a slot.
  const Answer textures = call("studio_textures", R"({"query":"Stone"})");
  ASSERT_TRUE(textures.ok) << textures.json;
  const auto list = record::parse_json(textures.json);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "tex:block/stone.png");
  EXPECT_EQ(list[0]["label"], "Stone (block)");
  EXPECT_EQ(list[0]["src"], record::parse_json(preview.json));  // the same first frame

  test::write_file(dir / "instances" / "pvp" / "resourcepacks" / "p.zip",
                   test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", "s").bytes());
  // A fixed time in milliseconds, so that `modified_ms` can be compared exactly.
  test::set_mtime(dir / "instances" / "pvp" / "resourcepacks" / "p.zip", 1'700'000'000'000);
  // Points at a folder that was not created, so packs of the machine running the test cannot join
  // the list.
  test::ScopedEnv profile{"USERPROFILE", (dir / "nobody").string()};
  test::ScopedEnv appdata{"APPDATA", ""};
  const Answer local = call("studio_local_packs");
  ASSERT_TRUE(local.ok) << local.json;
  EXPECT_EQ(local.json, R"([{"path":")" + (dir / "instances" / "pvp" / "resourcepacks" / "p.zip").string() +
                            R"(","name":"p","place":"pvp","modified_ms":1700000000000}])");
}

// The catalogue on a fake, its files on a local TLS stand-in for the CDN
// host, reached through the client's test-only connection mapping.
struct StudioPackCommand : test::CommandState {
  test::FakeModrinth fake;
  test::FakeHttpServer cdn{test::FakeServerOptions{.tls = true, .tls_names = {"cdn.modrinth.com"}}};
  // The textures lie one folder down, under `Crisp/`, so the pack's root has to be found inside
  // the zip.
  const std::string pack_zip = test::ZipBuilder()
                                   .add("Crisp/assets/minecraft/textures/block/obsidian.png", "o")
                                   .add("Crisp/pack.mcmeta", "{}")
                                   .bytes();

  StudioPackCommand() {
    http::ClientOptions options;
    // The client must trust the local server's certificate, which is issued for the CDN's name, or
    // the TLS handshake fails.
    options.extra_ca_file = cdn.ca_file();
    options.loopback_hosts = {{"cdn.modrinth.com", cdn.port()}};
    start({.web = test::web_client(options)});
    // Set after `start`, which makes the app these endpoints belong to.
    app->endpoints.modrinth = fake.api();
    register_studio_commands(table);
    cdn.route("GET", "/data/crisp/Crisp.zip", test::Reply::text(pack_zip));
  }

  // Announces one version with one primary file. The digest is taken as given, so a test can
  // announce a wrong one; the size is that of `pack_zip` in each case.
  void offer(const std::string& url, const std::string& sha1, const std::string& filename = "Crisp.zip") {
    auto version = test::fake_version("v1", "crisp", "release", {}, {"minecraft"});
    version["files"] = nlohmann::json::array(
        {{{"url", url}, {"filename", filename}, {"primary", true}, {"size", pack_zip.size()}, {"hashes", {{"sha1", sha1}}}}});
    fake.add_version(version);
  }
  fs::path cache() const { return dir / "cache" / "studio"; }
  std::size_t cached_files() const {
    // The error code keeps a missing cache folder from throwing: the iterator then equals `end`
    // and the count is 0.
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST_F(StudioPackCommand, ACataloguePackIsFetchedFromTheCdnIntoTheCache) {
  const std::string sha1 = digest::sha1_hex(pack_zip);
  std::string upper = sha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The catalogue states the digest in capitals, yet the reply and the cache file name must use
  // lower case.
  offer("https://cdn.modrinth.com/data/crisp/Crisp.zip", upper);
  // Ninety letters go in and eighty come back, the longest title a source keeps.
  const std::string title(90, 't');
  const Answer a = call("studio_pack", R"({"project":"crisp","title":")" + title + R"("})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"source":{"kind":"pack","project":"crisp","title":")" + std::string(80, 't') + R"(","file":")" +
                        sha1 + R"("},"slots":["obsidian"]})");
  EXPECT_EQ(test::read_file(cache() / (sha1 + ".zip")), pack_zip);
  // A position of 0 means that the line starts with this text. The query filters by the
  // `minecraft` loader and by no game version.
  EXPECT_EQ(fake.request_lines().back().find("GET /v2/project/crisp/version?"), 0u);
  EXPECT_NE(fake.request_lines().back().find("minecraft"), std::string::npos);
  EXPECT_EQ(fake.request_lines().back().find("game_versions"), std::string::npos);

  // Already cached with the right size and digest: asked again, fetched never.
  ASSERT_TRUE(call("studio_pack", R"({"project":"crisp","title":"Crisp"})").ok);
  EXPECT_EQ(cdn.request_count(), 1u);
  EXPECT_EQ(fake.request_lines().size(), 2u);
}

TEST_F(StudioPackCommand, AFileOffTheCdnIsNeverFetched) {
  const std::string sha1 = digest::sha1_hex(pack_zip);
  // The bytes and the digest are right and the server would deliver them; the address alone, which
  // does not use the CDN's host name, leads to the refusal.
  offer(cdn.url("/data/crisp/Crisp.zip"), sha1);
  EXPECT_EQ(error_of(call("studio_pack", R"({"project":"crisp","title":"Crisp"})")),
            "This project's file is not a resource pack zip.");
  EXPECT_EQ(cdn.request_count(), 0u);
  EXPECT_EQ(cached_files(), 0u);
}

TEST_F(StudioPackCommand, ADigestMismatchLeavesNoCacheFile) {
  // The server sends `pack_zip`, whose digest cannot match this one.
  offer("https://cdn.modrinth.com/data/crisp/Crisp.zip", digest::sha1_hex("other bytes"));
  EXPECT_THAT(error_of(call("studio_pack", R"({"project":"crisp","title":"Crisp"})")),
              ::testing::StartsWith("download failed: https://cdn.modrinth.com/data/crisp/Crisp.zip"));
  // At least one request, which leaves the number of retries open.
  EXPECT_GE(cdn.request_count(), 1u);
  EXPECT_EQ(cached_files(), 0u);
}

TEST_F(StudioPackCommand, CatalogueRefusals) {
  // The announced digest becomes the cache file name, so a malformed one is refused before any
  // download.
  offer("https://cdn.modrinth.com/data/crisp/Crisp.zip", "abc");
  EXPECT_EQ(error_of(call("studio_pack", R"({"project":"crisp","title":"Crisp"})")), "not a pack file name");
  fake.add_project(test::fake_project("nothing", "nothing", "resourcepack"));
  // The blank at the end belongs to the expected text.
  EXPECT_EQ(error_of(call("studio_pack", R"({"project":"nothing","title":"N"})")), "nothing has no build for Minecraft ");
  EXPECT_EQ(cdn.request_count(), 0u);
}

}  // namespace
}  // namespace tw::app
