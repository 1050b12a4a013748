// The friends area's commands through the dispatcher, against a fake online
// service, a fake session server and a fake catalogue on 127.0.0.1.

#include "commands/friends/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "auth/store.hpp"
#include "base/base64.hpp"
#include "base/clock.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "lifecycle_fixture.hpp"
#include "record/json_value.hpp"
#include "support/digest.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// Compared word for word with the replies. This one comes when no account is signed in, the next
// when an account is there but has no token for the online service.
const std::string kSignIn = "Sign in with your Microsoft account first (Friends need your Minecraft name).";
const std::string kPlayOnce = "Play once with Tarnwick Client (online features on) to connect Friends.";

// Builds the session server's answer: the skin's address sits in a JSON text that is
// base64-encoded as the value of the property named textures.
std::string profile_with_skin(const std::string& url) {
  const std::string inner = nlohmann::json{{"textures", {{"SKIN", {{"url", url}}}}}}.dump();
  // The extra pair of braces makes properties an array holding one object; with one pair less it
  // would be a plain object.
  return nlohmann::json{{"properties", {{{"name", "textures"}, {"value", base64::encode(inner)}}}}}.dump();
}

// Each test gets its own three local servers. The App's addresses are pointed at them after
// start(), which creates the App, and before a command is sent.
struct FriendsCommands : test::CommandState {
  test::FakeHttpServer online;
  test::FakeHttpServer session;
  test::FakeModrinth catalogue;

  FriendsCommands() {
    start({.web = test::web_client()});
    app->endpoints.online = online.base_url();
    app->endpoints.session_server = session.base_url();
    app->endpoints.modrinth = catalogue.api();
    register_friends_commands(table);
  }

  // An instance record in the data directory.
  fs::path make_instance(const std::string& id, const std::string& name) {
    // The folder is named by the id; the name is kept just inside the record. No mods or packs
    // folder is made, so a test can tell whether a command created one.
    const fs::path folder = files::instance_dir(dir.path(), id);
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta(id, name, "1.21.1", "0.16.9", "blank", 4096, {});
    instance::write_instance_meta(folder, meta);
    return folder;
  }
};

// ---- friends_get ----

TEST_F(FriendsCommands, NotConnectedIsAReplyThatSaysWhy) {
  // Not being connected is a successful reply with connected false and a reason, so the page can
  // show it as a state and not as an error.
  EXPECT_EQ(call("friends_get", "{}").json, nlohmann::json({{"connected", false}, {"why", kSignIn}}).dump());
  sign_in();
  EXPECT_EQ(call("friends_get", "{}").json, nlohmann::json({{"connected", false}, {"why", kPlayOnce}}).dump());
  EXPECT_EQ(online.request_count(), 0u);
}

// Found skins are kept between calls and failed lookups are not: f1 is answered from memory the
// second time, while f2 is asked for again.
TEST_F(FriendsCommands, FriendsCarrySkinsAndARepeatWithinTheHourAsksTheSessionServerNothing) {
  sign_in_with_token();
  // The lists cover one person in two of them (f1), one whose profile can't be read (f2) and an
  // entry without a uuid, which gets a null skin and no lookup.
  online.route("GET", "/v1/friends", test::Reply::text(R"({"friends":[{"uuid":"f1","name":"Fay"}],
      "incoming":[{"uuid":"f2"}],"outgoing":[{"uuid":"f1"},{"name":"no uuid"}]})"));
  online.route("GET", "/v1/shares", test::Reply::text(R"({"shares":[{"id":"s1","kind":"pack"}]})"));
  session.route("GET", "/session/minecraft/profile/f1", test::Reply::text(profile_with_skin("http://t/f1")));
  // An unreadable profile costs that person the skin, not the whole list.
  session.route("GET", "/session/minecraft/profile/f2", test::Reply::text("not json"));

  const auto first = call("friends_get", "{}");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, nlohmann::json::parse(R"({"connected":true,
      "friends":[{"name":"Fay","skin":"https://t/f1","uuid":"f1"}],
      "incoming":[{"skin":null,"uuid":"f2"}],
      "outgoing":[{"skin":"https://t/f1","uuid":"f1"},{"name":"no uuid","skin":null}],
      "shares":[{"id":"s1","kind":"pack"}]})").dump());
  for (const auto& r : online.requests()) {
    // Both lists are asked for with the account's token and an empty body.
    EXPECT_EQ(r.header("Authorization"), "Bearer online-token");
    EXPECT_EQ(r.body, "");
  }
  const std::size_t asked = session.request_count();
  EXPECT_EQ(asked, 3u);  // f1 twice, f2 once

  const auto again = call("friends_get", "{}");
  EXPECT_EQ(again.json, first.json);
  // Only the skin that was not found is asked for again.
  EXPECT_EQ(session.request_count(), asked + 1);
  EXPECT_EQ(session.requests().back().path, "/session/minecraft/profile/f2");
}

TEST_F(FriendsCommands, AFailedListStopsBeforeTheShares) {
  sign_in_with_token();
  // The service's own error text is what the page gets, whatever the status beside it.
  online.route("GET", "/v1/friends", test::Reply::text(R"({"error":"Slow down"})", 429));
  EXPECT_EQ(error_of(call("friends_get", "{}")), "Slow down");
  EXPECT_EQ(online.request_count(), 1u);

  // Replaces the failing answer, so this time the shares are reached. An object without any of the
  // lists is accepted as a reply.
  online.route("GET", "/v1/friends", test::Reply::text("{}"));
  // With no error text in the body, the sentence is made from the status code and its standard
  // name.
  online.route("GET", "/v1/shares", test::Reply::text("", 503));
  EXPECT_EQ(error_of(call("friends_get", "{}")), "The online service said 503 Service Unavailable.");
}

TEST_F(FriendsCommands, TheServiceAddressComesFromTarnwickOnline) {
  sign_in_with_token();
  // Puts the built-in address back. With the fixture's local one still set, the test could pass
  // without the variable being read.
  app->endpoints.online = http::Endpoints{}.online;
  // Set for the length of the test and put back at its end, so that later tests don't see it.
  test::ScopedEnv env("TARNWICK_ONLINE", online.base_url());
  online.route("POST", "/v1/friends/request", test::Reply::text(R"({"sent":true})"));
  EXPECT_EQ(call("friend_request", R"({"name":"Steve"})").json, R"({"sent":true})");
  EXPECT_EQ(online.request_count(), 1u);
}

// ---- requests and share removal ----

TEST_F(FriendsCommands, EachRequestPostsItsOneKeyAndPassesTheReplyOn) {
  sign_in_with_token();
  struct Case {
    std::string command, args, path, body;
  };
  // The argument goes out as typed: the empty name and the one with spaces around it are neither
  // refused nor trimmed here, which leaves the judgement to the service.
  for (const Case& c : {
           Case{"friend_request", R"({"name":""})", "/v1/friends/request", R"({"name":""})"},
           Case{"friend_request", R"({"name":" Steve "})", "/v1/friends/request", R"({"name":" Steve "})"},
           Case{"friend_accept", R"({"uuid":"u-1"})", "/v1/friends/accept", R"({"uuid":"u-1"})"},
           Case{"friend_remove", R"({"uuid":"u-2"})", "/v1/friends/remove", R"({"uuid":"u-2"})"},
           Case{"share_delete", R"({"id":"s-9"})", "/v1/shares/delete", R"({"id":"s-9"})"},
       }) {
    // Forgets the request of the case before, so that the count of one and the first entry belong
    // to this case.
    online.clear_requests();
    online.route("POST", c.path, test::Reply::text(R"({"z":1,"a":[true,null]})"));
    const auto reply = call(c.command, c.args);
    // The reply is parsed and written again, not copied: z and a come back in sorted order, with
    // their values unchanged.
    EXPECT_EQ(reply.json, R"({"a":[true,null],"z":1})") << c.command;
    ASSERT_EQ(online.request_count(), 1u) << c.command;
    const auto seen = online.requests()[0];
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer online-token");
  }
}

TEST_F(FriendsCommands, BadArgumentsAndNoSignInSendNothing) {
  // The arguments are good here, so the missing sign-in is what refuses the call. After signing
  // in, the bad arguments further down do.
  EXPECT_EQ(error_of(call("friend_request", R"({"name":"x"})")), kSignIn);
  EXPECT_EQ(error_of(call("share_delete", R"({"id":"x"})")), kSignIn);
  sign_in_with_token();
  EXPECT_EQ(error_of(call("friend_request", "{}")),
            "invalid args `name` for command `friend_request`: command friend_request missing required key name");
  // Just the opening is compared, up to where the description of the type error starts.
  EXPECT_TRUE(error_of(call("share_delete", R"({"id":5})")).starts_with("invalid args `id` for command `share_delete`: "));
  EXPECT_EQ(online.request_count(), 0u);
}

// ---- share_send ----

struct ShareSend : FriendsCommands {
  // One instance holding a file of each sort a share must judge: known to the catalogue, unknown,
  // switched off, and the launcher's own.
  fs::path folder = make_instance("pack", "My Pack");
  // The same bytes are hosted by the catalogue and written into the instance. Files are recognised
  // by their hash, so the two copies must stay identical.
  std::string sodium = test::JarBuilder("sodium", "0.6.0").name("Sodium").bytes();
  std::string faithful = "faithful pack bytes";
  std::string bsl = "bsl shader bytes";

  ShareSend() {
    sign_in_with_token();
    auto v = test::fake_version("AANobbMI", "P7dR8mSH", "release", {"1.21.1"});
    // Replaces the files of the made-up version with one the catalogue really serves, whose hash
    // then matches the copy in the instance.
    v["files"] = {catalogue.host_file("sodium.jar", sodium)};
    catalogue.add_version(v);
    auto p = test::fake_version("FaithVer", "faithful", "release", {"1.21.1"}, {"minecraft"});
    p["files"] = {catalogue.host_file("Faithful.zip", faithful)};
    catalogue.add_version(p);
    auto s = test::fake_version("BslVer01", "bsl", "release", {"1.21.1"}, {"iris"});
    s["files"] = {catalogue.host_file("bsl.zip", bsl)};
    catalogue.add_version(s);
    test::write_file(folder / "mods" / "sodium.jar", sodium);
    // Not hosted anywhere, so it has to appear in leftOut, under the name inside the jar and not
    // under local.jar.
    test::write_file(folder / "mods" / "local.jar", test::JarBuilder("mine", "1.0").name("My Local Mod").bytes());
    // Other bytes than sodium.jar, so if switched-off mods were included it would add a hash of
    // its own to the lookup.
    test::write_file(folder / "mods" / "off.jar.disabled", sodium + "off");
    test::write_file(folder / "mods" / "tarnwick-client-1.21.1.jar", test::JarBuilder("tarnwick", "1").bytes());
    test::write_file(folder / "resourcepacks" / "Faithful.zip", faithful);
    test::write_file(folder / "shaderpacks" / "bsl.zip", bsl);
    online.route("POST", "/v1/shares", test::Reply::text(R"({"id":"share-1"})"));
  }

  // Returns the raw reply text, whether the command succeeded or failed; a refusal is therefore a
  // quoted JSON string.
  std::string send(const std::string& what) {
    return call("share_send", nlohmann::json{{"to", "friend-uuid"}, {"id", "pack"}, {"what", what}}.dump()).json;
  }
};

TEST_F(ShareSend, AModpackPostsWhatTheCatalogueKnows) {
  // The service's reply is passed on with leftOut added to it: the id comes from the service, the
  // list from the launcher.
  EXPECT_EQ(send("modpack"), R"({"id":"share-1","leftOut":["My Local Mod"]})");
  ASSERT_EQ(online.request_count(), 1u);
  // The catalogue's ids travel, not the files: the receiver gets project and version pairs, split
  // into mods and packs. The shader pack is not part of it.
  EXPECT_EQ(online.requests()[0].body,
            R"({"kind":"modpack","payload":{"loader":"fabric","loaderVersion":"0.16.9","minecraft":"1.21.1",)"
            R"("mods":[{"project":"P7dR8mSH","version":"AANobbMI"}],"packs":[{"project":"faithful","version":"FaithVer"}]},)"
            R"("title":"My Pack","to":"friend-uuid"})");
  // The launcher's jar, the switched-off mod and the shader pack were never asked about.
  const auto lookup = record::parse_json(catalogue.requests().at(0).body);
  // The three are sodium.jar, local.jar and Faithful.zip; local.jar is asked about because just
  // the answer can tell that it is unknown.
  EXPECT_EQ(lookup["hashes"].size(), 3u);
}

TEST_F(ShareSend, APackIsOneKnownPackOrARefusalWithNothingPosted) {
  // A shader pack can be shared by its file name, and the title is that name without .zip.
  EXPECT_EQ(send("pack:bsl.zip"), R"({"id":"share-1","leftOut":[]})");
  EXPECT_EQ(online.requests().at(0).body,
            R"({"kind":"pack","payload":{"project":"bsl","version":"BslVer01"},"title":"bsl","to":"friend-uuid"})");
  online.clear_requests();
  // A mod, a pack's name in another case, a mod the catalogue doesn't know and an empty name: all
  // four get the same sentence, and the service hears of none.
  for (const std::string what : {"pack:sodium.jar", "pack:faithful.zip", "pack:local.jar", "pack:"}) {
    EXPECT_EQ(record::parse_json(send(what)), "Only resource packs from Modrinth can be shared.") << what;
  }
  EXPECT_EQ(online.request_count(), 0u);
}

TEST_F(ShareSend, LocalFailuresComeBeforeAnyRequest) {
  const auto missing = call("share_send", R"({"to":"f","id":"nope","what":"modpack"})");
  EXPECT_TRUE(error_of(missing).starts_with("no tarnwick.json in ")) << missing.json;
  // An id that leads out of the instances folder gets the same answer as one that doesn't exist.
  const auto unsafe = call("share_send", R"({"to":"f","id":"../pack","what":"modpack"})");
  EXPECT_TRUE(error_of(unsafe).starts_with("no tarnwick.json in ")) << unsafe.json;
  // The instance's record is read first, so a bad id costs neither a lookup nor a post.
  EXPECT_EQ(catalogue.requests().size(), 0u);
  EXPECT_EQ(online.request_count(), 0u);
}

// ---- share_install ----

struct ShareInstall : FriendsCommands {
  // An empty instance to install into; the catalogue below offers one resource pack for its game
  // version.
  fs::path folder = make_instance("target", "Target");
  std::string faithful = "faithful pack bytes";

  ShareInstall() {
    catalogue.add_project(test::fake_project("faithful", "faithful", "resourcepack", "Faithful"));
    auto p = test::fake_version("FaithVer", "faithful", "release", {"1.21.1"}, {"minecraft"});
    p["files"] = {catalogue.host_file("Faithful.zip", faithful)};
    catalogue.add_version(p);
  }
  // Without an instance the key is still sent, with the value null, which is how the page says
  // that none was chosen.
  test::CommandAnswer install(const nlohmann::json& share, const nlohmann::json& instance = nullptr) {
    return call("share_install", nlohmann::json{{"share", share}, {"instance", instance}}.dump());
  }
};

TEST_F(ShareInstall, APackShareLandsInTheChosenInstance) {
  const auto reply = install({{"kind", "pack"}, {"title", "Faithful"},
                              {"payload", {{"project", "faithful"}, {"version", "FaithVer"}}}},
                             "target");
  // The ok here says that a job was started. Whether the pack was installed is known from the
  // task-done event read next.
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto done = test::task_done_of(sink, reply.json);
  EXPECT_EQ(done["ok"], true) << done.dump();
  // The label is made from the share's title, not from the catalogue's name for the project.
  EXPECT_EQ(done["label"], "Adding Faithful");
  EXPECT_EQ(done["result"], nlohmann::json({{"instance_id", "target"}, {"skipped", nlohmann::json::array()}}));
  EXPECT_EQ(test::read_file(folder / "resourcepacks" / "Faithful.zip"), faithful);
  const auto meta = instance::read_instance_meta(folder);
  // The pack must be in the instance's record as well as on disk, with its version id.
  ASSERT_EQ(meta.content.size(), 1u);
  EXPECT_EQ(meta.content.begin()->second.version_id, "FaithVer");
  EXPECT_EQ(hooks->stops, 1);  // the warm game went before the job
}

TEST_F(ShareInstall, RefusalsStartNoJobAndAskNothing) {
  struct Case {
    nlohmann::json share;
    nlohmann::json instance;
    std::string error;
  };
  // A share that would install; the cases below spoil one thing at a time or leave parts out.
  const nlohmann::json pack = {{"kind", "pack"}, {"payload", {{"project", "faithful"}, {"version", "FaithVer"}}}};
  // An id is refused by its shape before anything is asked: FaithVer1 is one character longer than
  // the real FaithVer, and ../x holds characters of a path. The kind is compared exactly, so Pack
  // and MODPACK are unknown, and a share that is a plain string is refused like one without a
  // kind. A modpack's game version must be a text: the number 21 counts as none.
  for (const Case& c : {
           Case{pack, nullptr, "Pick the instance to add the pack to."},
           Case{{{"kind", "pack"}, {"payload", {{"version", "FaithVer1"}}}}, "target", "This share cannot be installed."},
           Case{{{"kind", "pack"}, {"payload", {{"project", "../x"}}}}, "target", "This share cannot be installed."},
           Case{{{"kind", "Pack"}, {"payload", pack["payload"]}}, "target", "This share cannot be installed."},
           Case{{{"kind", "MODPACK"}}, nullptr, "This share cannot be installed."},
           Case{{{"title", "x"}}, nullptr, "This share cannot be installed."},
           Case{"modpack", nullptr, "This share cannot be installed."},
           Case{{{"kind", "modpack"}}, nullptr, "This modpack names no Minecraft version."},
           Case{{{"kind", "modpack"}, {"payload", {{"minecraft", 21}}}}, nullptr,
                "This modpack names no Minecraft version."},
       }) {
    EXPECT_EQ(error_of(install(c.share, c.instance)), c.error) << c.share.dump();
  }
  EXPECT_EQ(error_of(call("share_install", R"({"instance":"target"})")),
            "invalid args `share` for command `share_install`: command share_install missing required key share");
  // Refusing comes before any effect: no catalogue request, no finished job, and the warm game
  // left running.
  EXPECT_TRUE(catalogue.requests().empty());
  EXPECT_TRUE(sink.named("task-done").empty());
  EXPECT_EQ(hooks->stops, 0);
}

// The project is read as a text or else the empty text, whatever the
// payload: a payload of another shape never reaches the page as the JSON
// library's own message.
TEST_F(ShareInstall, APackShareOfAnyPayloadReadsItsProjectAsText) {
  // A project of 5 is read as the empty text, and the version id alone is enough to find the file.
  const auto by_version = install({{"kind", "pack"}, {"payload", {{"project", 5}, {"version", "FaithVer"}}}}, "target");
  ASSERT_TRUE(by_version.ok) << by_version.json;
  const auto installed = test::task_done_of(sink, by_version.json);
  EXPECT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_EQ(test::read_file(folder / "resourcepacks" / "Faithful.zip"), faithful);

  // None of these four payloads has a version, so nothing is left to look up. They still pass the
  // first check, unlike an id of the wrong shape, and the failure comes from the job.
  for (const nlohmann::json& payload : {nlohmann::json(), nlohmann::json(7), nlohmann::json::array({"faithful"}),
                                        nlohmann::json{{"project", nullptr}}}) {
    SCOPED_TRACE(payload.dump());
    const auto reply = install({{"kind", "pack"}, {"title", "P"}, {"payload", payload}}, "target");
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto done = test::task_done_of(sink, reply.json);
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_EQ(done["label"], "Adding P");
    // The library's exception texts carry this marker, so its absence shows that the page got a
    // worded error.
    EXPECT_EQ(done["error"].get<std::string>().find("json.exception"), std::string::npos) << done.dump();
  }
}

TEST_F(ShareInstall, APackShareWaitsForTheGameToClose) {
  // The key alone marks the game as running; the null in its place is enough, and no process is
  // needed.
  app->games.running_games.with([](auto& games) { games["target"] = nullptr; });
  const nlohmann::json pack = {{"kind", "pack"}, {"payload", {{"project", "faithful"}, {"version", "FaithVer"}}}};
  EXPECT_EQ(error_of(install(pack, "target")), "Close the game before adding content.");
  // The check comes before the warm game is stopped and before any download, so a refused share
  // changes nothing.
  EXPECT_EQ(hooks->stops, 0);
  EXPECT_TRUE(catalogue.requests().empty());
  EXPECT_FALSE(fs::exists(folder / "resourcepacks"));
}

TEST_F(ShareInstall, AModpackShareBuildsANewInstanceInAJob) {
  // No game version has the empty name: the job starts and fails, and the
  // instance argument is not read.
  test::FakeHttpServer game;
  // A manifest without versions is enough, since the job fails while looking the version up.
  game.route("GET", "/manifest.json", test::Reply::text(R"({"latest":{},"versions":[]})"));
  app->endpoints.version_manifest = game.url("/manifest.json");
  const auto reply = install({{"kind", "modpack"}, {"payload", {{"minecraft", ""}, {"mods", {{{"version", "AbCd1234"}}}}}}},
                             "target");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto done = test::task_done_of(sink, reply.json);
  // The share has no title, so the new instance is called Shared.
  EXPECT_EQ(done["label"], "Installing Shared");
  EXPECT_EQ(done["ok"], false);
  // The sentence ends in a space because the name after it is empty. An empty text passes the
  // first check, which asks just for a text, and fails here.
  EXPECT_EQ(done["error"], "unknown Minecraft version ") << done.dump();
  // Building a new instance touches no existing one, so the warm game stays, unlike when a pack is
  // added.
  EXPECT_EQ(hooks->stops, 0);
}

// The lifecycle fixture's local game site and catalogue, with the friends
// commands beside the instance commands.
struct ModpackShareInstall : InstanceLifecycle {
  ModpackShareInstall() {
    register_friends_commands(table);
    add("AANobbMI", "sodium", "mod", "sodium.jar", test::JarBuilder("sodium", "1").bytes());
    add("FaithVer", "faithful", "resourcepack", "Faithful.zip", "pack bytes");
  }

  // A project with one 1.21.1 build whose version id is `id`.
  void add(const std::string& id, const std::string& slug, const std::string& type, const std::string& file,
           std::string bytes) {
    // The project's id is the slug with -id behind it. The shares below name the slug, so a mod
    // installed from one was found by its version id.
    catalogue.add_project(test::fake_project(slug + "-id", slug, type, slug));
    auto v = test::fake_version(id, slug + "-id", "release", {"1.21.1"},
                                {type == "mod" ? "fabric" : "minecraft"});
    v["files"] = {catalogue.host_file(file, std::move(bytes))};
    catalogue.add_version(v);
  }
};

TEST_F(ModpackShareInstall, TheNewInstanceGetsFabricApiTheClientTheModsAndThePacks) {
  // One entry for each outcome. AANobbMI and FaithVer exist and are installed. GoneGone and
  // NoPack00 have the shape of a version id but are not in the catalogue, so they are reported.
  // Short12, a character too short, and the entry with just a project are dropped without a word.
  const nlohmann::json share = nlohmann::json::parse(R"({"kind":"modpack","title":"Ann's Pack","id":"s1",
    "payload":{"minecraft":"1.21.1","loader":"fabric","loaderVersion":"0.15.0",
      "mods":[{"project":"sodium","version":"AANobbMI"},{"project":"gone","version":"GoneGone"},
              {"project":"dropped","version":"Short12"},{"project":"only-project"}],
      "packs":[{"project":"faithful","version":"FaithVer"},{"version":"NoPack00"}]}})");
  const auto reply =
      test::call_command(table, *app, handle, "share_install", nlohmann::json{{"share", share}, {"instance", "x"}}.dump());
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto done = test::task_done_of(sink, reply.json);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Installing Ann's Pack");
  // The launcher picks the new instance's id, so it is taken from the result; the "x" sent as
  // instance is not used.
  const std::string id = done["result"]["instance_id"];
  // There are two lists: mods that were not found stand in the report of the creation, packs in
  // the outer skipped.
  EXPECT_EQ(done["result"], nlohmann::json::parse(R"({"instance_id":")" + id + R"(",
      "report":{"skipped":["version:GoneGone"],"unmatched_files":[]},"skipped":["version:NoPack00"]})"));
  const fs::path folder = files::instance_dir(dir.path(), id);
  for (const char* file : {"mods/fabric-api-1.0.jar", "mods/sodium.jar", "mods/tarnwick-client-1.21.1.jar",
                           "resourcepacks/Faithful.zip"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "Ann's Pack");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");  // the sender's loader is not used
  // The share says nothing about memory, so this is the value the launcher gives the new instance.
  EXPECT_EQ(meta.memory_mb, 3072u);
  std::vector<std::string> versions;
  // The map is ordered by its own keys, so the version ids are collected and sorted before
  // comparing. Beside the two from the share there is the one of Fabric API; the client's jar,
  // though on disk, has no entry.
  for (const auto& [key, ref] : meta.content) versions.push_back(ref.version_id);
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"AANobbMI", "FaithVer", "P7dR8mSH-1"}));
}

TEST_F(ModpackShareInstall, TheSharesTitleNamesTheInstanceWithoutControlCharacters) {
  // The title holds an escape, a bell, a line break and the two-byte character U+009B, which is a
  // control character too although neither byte is below 0x20, and it ends in a space.
  const nlohmann::json share = {{"kind", "modpack"},
                                {"title", "Ann\x1b]0;x\x07's\nPack\xc2\x9b "},
                                {"id", "s2"},
                                {"payload", {{"minecraft", "1.21.1"}, {"mods", nlohmann::json::array()}}}};
  const auto reply =
      test::call_command(table, *app, handle, "share_install", nlohmann::json{{"share", share}, {"instance", "x"}}.dump());
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto done = test::task_done_of(sink, reply.json);
  ASSERT_EQ(done["ok"], true) << done.dump();
  const std::string id = done["result"]["instance_id"];
  // The control characters are removed and not replaced, so "'s" and "Pack" close up, and the
  // space at the end is trimmed. Printable leftovers such as ]0;x stay.
  EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).name, "Ann]0;x'sPack");
}

}  // namespace
}  // namespace tw::app
