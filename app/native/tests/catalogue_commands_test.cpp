/*
 * Tests the search, version list, datapack and modpack commands against a fake Modrinth server and
 * a temporary data directory. Searches and version lists answer in the reply itself. Installs
 * reply with a job id, and the job's result or error is then read from its "task-done" event. The
 * request log shows which refusals happen before the network is used, and the directories show
 * what a finished or failed job leaves behind.
 */
#include "commands/catalogue/commands.hpp"
#include "command_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/services.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "record/record.hpp"
#include "support/creation_fakes.hpp"
#include "support/env.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using test::fake_version;

// Its `start` hides the base one to add the web client and point the new App at the fake. A test
// that needs other client options calls `CommandState::start` by its full name and sets the
// endpoint itself.
struct CatalogueCommands : test::CommandState {
  test::FakeModrinth fake;

  CatalogueCommands() {
    start({});
    register_catalogue_commands(table);
  }

  // The launcher's state on the test's data directory with `services`.
  void start(Services services) {
    files::Settings settings;
    settings.default_memory_mb = 3072;
    CommandState::start({.settings = settings, .web = test::web_client(), .services = std::move(services)});
    app->endpoints.modrinth = fake.api();
  }

  // Writes the instance's metadata (Minecraft 1.21.1) and one world, and returns the world's
  // folder. A second call with the same id rewrites the metadata and adds another world. The
  // level.dat holds plain text, not real NBT, so it gives no world name.
  fs::path make_world(const std::string& id, const std::string& world) {
    auto inst = files::instance_dir(dir.path(), id);
    fs::create_directories(inst);
    instance::write_instance_meta(inst, instance::new_instance_meta(id, "Name", "1.21.1", "0.16.0", "blank", 4096, {}));
    test::write_file(inst / "saves" / world / "level.dat", "nbt");
    return inst / "saves" / world;
  }
};

TEST_F(CatalogueCommands, SearchesReplyTheDecodedPage) {
  // The hit leaves out several fields and has an unknown one. The reply must fill the gaps with
  // empty text, null, 0 or an empty list, and drop "extra".
  fake.set_search_reply(test::Reply::text(
      R"({"hits":[{"project_id":"p","slug":"s","title":"T","project_type":"mod","extra":1}],"offset":0,"limit":20,"total_hits":1})"));
  auto r = call("browse_search", R"({"query":"","kind":"mod","minecraft":"1.21.1","sort":"relevance","offset":0})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json,
            R"({"hits":[{"project_id":"p","slug":"s","title":"T","description":"","icon_url":null,"downloads":0,"author":"",)"
            R"("categories":[],"project_type":"mod","date_modified":""}],"offset":0,"limit":20,"total_hits":1})");
  // 4294967295 is the largest unsigned 32-bit value, so the top of that range must still be
  // accepted as an offset.
  EXPECT_TRUE(call("search_modpacks", R"({"query":"x","offset":4294967295})").ok);
  EXPECT_TRUE(call("search", R"({"query":"x","kind":"shader","minecraft":"","sort":"","offset":0})").ok);
  // Three calls, three requests: one for each search.
  EXPECT_EQ(fake.request_lines().size(), 3u);
}

TEST_F(CatalogueCommands, ArgumentsAndKindsAreRefusedBeforeAnyRequest) {
  // Kinds are case-sensitive, so "Mod" is unknown although "mod" is accepted.
  auto r = call("browse_search", R"({"query":"","kind":"Mod","minecraft":"","sort":"","offset":0})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("Unknown content type.")");
  // `search` refuses a bad kind as an invalid argument, where `browse_search` has its own message.
  // The other rows cover a negative offset, a fractional one and a null query.
  for (const char* args : {R"({"query":"","kind":"datapack","minecraft":"","sort":"","offset":0})",
                           R"({"query":"","kind":"mod","minecraft":"","sort":"","offset":-1})",
                           R"({"query":"","kind":"mod","minecraft":"","sort":"","offset":20.5})",
                           R"({"query":null,"kind":"mod","minecraft":"","sort":"","offset":0})"}) {
    auto refused = call("search", args);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find("invalid args"), std::string::npos) << refused.json;
  }
  EXPECT_EQ(call("project_versions", R"({"projectId":"p","kind":"modpack","minecraft":"1.21"})").json,
            R"("Unknown content type.")");
  // Must be checked before the 404 case below, which does send a request.
  EXPECT_EQ(fake.request_lines().size(), 0u);

  fake.http().fault("GET", "/v2/search", test::Fault::status(404));
  auto failed = call("search_modpacks", R"({"query":"","offset":0})");
  EXPECT_TRUE(failed.json.starts_with(R"("Modrinth search: HTTP status client error (404)")) << failed.json;
}

// A host out of reach on the search and modpack roads: each names the host
// the launcher asked for beside its refusal or at its job's end, though the
// transport's text names only the address it dialled.
TEST_F(CatalogueCommands, AHostOutOfReachIsNamedByItsHostOnTheSearchAndModpackRoads) {
  test::NoProxy no_proxy;
  http::ClientOptions options;
  options.loopback_hosts = {{"api.modrinth.com", 1}, {"cdn.modrinth.com", 1}};
  CommandState::start({.web = test::web_client(options)});
  const std::string unreachable = R"({"kind":"unreachable","host":"api.modrinth.com"})";

  app->endpoints.modrinth = "https://api.modrinth.com/v2";
  for (const auto& [command, args] : {
           std::pair{"search_modpacks", R"({"query":"","offset":0})"},
           std::pair{"browse_search", R"({"query":"","kind":"modpack","minecraft":"1.21.1","sort":"","offset":0})"},
       }) {
    const auto r = call(command, args);
    EXPECT_TRUE(error_of(r).starts_with("Modrinth search: Failed to connect to 127.0.0.1 port 1 ")) << r.json;
    EXPECT_EQ(r.failure, unreachable) << command;
  }
  // The command itself succeeds, since it has started a job. The unreachable host appears in the
  // job's "task-done" payload, as an object under "failure".
  auto done = done_of(call("install_modpack", R"({"projectId":"pack","title":"My Pack"})"));
  EXPECT_EQ(done["ok"], false);
  EXPECT_TRUE(done["error"].get<std::string>().starts_with(
      "GET https://api.modrinth.com/v2/project/pack/version: Failed to connect to 127.0.0.1 port 1 "))
      << done["error"];
  EXPECT_EQ(done["failure"], record::parse_json(unreachable));

  // The catalogue answers; the pack's own file is on a host out of reach.
  app->endpoints.modrinth = fake.api();
  auto v = fake_version("r", "pack", "release", {"1.21.1"});
  auto file = fake.host_file("p.mrpack", "pack");
  // The version lookup now works through the fake, and just the file's address points to the
  // second unreachable host. The failure must therefore name cdn.modrinth.com, not the catalogue's
  // host.
  file["url"] = "https://cdn.modrinth.com/data/pack/p.mrpack";
  v["files"] = {file};
  fake.add_version(v);
  done = done_of(call("install_modpack", R"({"projectId":"pack","title":"My Pack"})"));
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["failure"], record::parse_json(R"({"kind":"unreachable","host":"cdn.modrinth.com"})")) << done;
  const fs::path cache = files::cache_dir(dir.path());
  // Passes whether the cache folder was never made or was emptied again; a partly downloaded pack
  // would fail it.
  EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

TEST_F(CatalogueCommands, ProjectVersionsListsTheEntries) {
  fake.add_version(fake_version("v1", "p", "beta", {"1.21"}, {"fabric"}));
  auto r = call("project_versions", R"({"projectId":"p","kind":"mod","minecraft":"1.21"})");
  EXPECT_TRUE(r.ok);
  // The reply carries four fields of the version; its game versions and loaders are not passed on.
  EXPECT_EQ(r.json, R"([{"id":"v1","version_number":"v1","version_type":"beta","date_published":"2024-05-01T10:00:00Z"}])");
}

TEST_F(CatalogueCommands, DatapackCommandChecksThenTheJobSavesThePack) {
  auto world = make_world("inst", "World");
  // Three refusals made by the command before a job starts: a world name with a slash, a plain
  // name with no such world, and an instance without its metadata file.
  EXPECT_EQ(call("install_datapack", R"({"id":"inst","projectId":"dp","title":"T","world":"a/b"})").json, R"("Pick a world.")");
  EXPECT_EQ(call("install_datapack", R"({"id":"inst","projectId":"dp","title":"T","world":"Other"})").json,
            R"("That world is not in this instance.")");
  EXPECT_TRUE(call("install_datapack", R"({"id":"none","projectId":"dp","title":"T","world":"World"})")
                  .json.starts_with(R"("no tarnwick.json in )"));
  EXPECT_EQ(fake.request_lines().size(), 0u);

  auto v = fake_version("r", "dp", "release", {"1.21.1"}, {"datapack"});
  v["files"] = {fake.host_file("Pack.zip", "pack")};
  fake.add_version(v);
  // A null versionId leaves the choice to the launcher, which has one version to find here.
  auto r = call("install_datapack", R"({"id":"inst","projectId":"dp","title":"Cool Pack","world":"World","versionId":null})");
  ASSERT_TRUE(r.ok) << r.json;
  auto done = done_of(r);
  EXPECT_EQ(record::to_text(done), R"({"id":)" + r.json +
                                       R"(,"label":"Adding Cool Pack to World","ok":true,"result":{"datapack":"Pack.zip","instance_id":"inst","world":"World"}})");
  EXPECT_EQ(test::read_file(world / "datapacks" / "Pack.zip"), "pack");

  // A download that does not match the catalogue fails the job and leaves nothing.
  auto bad = fake_version("bad", "dp", "release", {}, {"datapack"});
  auto entry = fake.host_file("Bad.zip", "bad");
  // With sha512 removed, sha1 is the hash left to check, and "0000" cannot match the file's
  // content.
  entry["hashes"].erase("sha512");
  entry["hashes"]["sha1"] = "0000";
  bad["files"] = {entry};
  fake.add_version(bad);
  // Names the version by id, so the good one added earlier is not picked instead.
  auto failed = done_of(call("install_datapack", R"({"id":"inst","projectId":"dp","title":"T","world":"World","versionId":"bad"})"));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "Bad.zip does not match its sha1 hash");
  EXPECT_FALSE(fs::exists(world / "datapacks" / "Bad.zip"));
}

TEST_F(CatalogueCommands, DatapackJobNamesTheWorldAsThePickerDoes) {
  auto world = make_world("inst", "WalkWorld");
  // Replaces the placeholder with gzipped NBT whose Data compound holds LevelName, so the display
  // name "Walk World" differs from the folder "WalkWorld".
  test::write_file(world / "level.dat", test::gzip_bytes(test::NbtWriter()
                                                             .compound("")
                                                             .compound("Data")
                                                             .string("LevelName", "Walk World")
                                                             .end()
                                                             .end()
                                                             .bytes()));
  make_world("inst", "Unnamed");
  auto v = fake_version("r", "dp", "release", {"1.21.1"}, {"datapack"});
  v["files"] = {fake.host_file("Pack.zip", "pack")};
  fake.add_version(v);
  // The call passes the folder name in both rows. The label shows LevelName where it can be read
  // and falls back to the folder name for "Unnamed".
  for (const auto& [folder, label] : {std::pair{"WalkWorld", "Adding Cool Pack to Walk World"},
                                      std::pair{"Unnamed", "Adding Cool Pack to Unnamed"}}) {
    auto r = call("install_datapack", R"({"id":"inst","projectId":"dp","title":"Cool Pack","world":")" +
                                          std::string(folder) + R"(","versionId":null})");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(done_of(r)["label"], label);
  }
}

TEST_F(CatalogueCommands, ModpackJobHandsThePackToTheInstanceBuilder) {
  // A pack the builder refuses before it makes a folder or asks for the game.
  const fs::path pack = dir / "scratch" / "forge.mrpack";
  fs::create_directories(pack.parent_path());
  // The index lists no files and asks for forge, which is enough for the builder to refuse it.
  test::write_pack_file(pack, test::pack_index(nlohmann::json::array(), {{"minecraft", "1.21.1"}, {"forge", "52"}}));
  auto v = fake_version("r", "pack", "release", {"1.21.1"});
  // The fake serves the pack's real bytes, so the job has to download and read it before it can
  // name forge and minecraft in the error.
  v["files"] = {fake.host_file("p.mrpack", test::read_file(pack))};
  fake.add_version(v);

  auto r = call("install_modpack", R"({"projectId":"pack","title":"My Pack"})");
  ASSERT_TRUE(r.ok) << r.json;
  const auto done = done_of(r);
  EXPECT_EQ(done["label"], "Installing My Pack");
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"], "only Fabric modpacks are supported (this pack needs forge, minecraft)");
  // `is_empty` throws on a missing path, so the cache folder must exist here and hold nothing: the
  // downloaded pack was removed after the refusal.
  EXPECT_TRUE(fs::is_empty(files::cache_dir(dir.path())));
  EXPECT_TRUE(!fs::exists(dir / "instances") || fs::is_empty(dir / "instances"));
}

}  // namespace
}  // namespace tw::app
