// The skin and cape commands as the page calls them: the local library, and
// the profile at fake Minecraft services with the skin texture host a TLS
// fake whose certificate the launcher's client trusts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "commands/accounts/commands.hpp"
#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "auth/store.hpp"
#include "base/base64.hpp"
#include "base/clock.hpp"
#include "command_calls.hpp"
#include "http/client.hpp"
#include "record/json_value.hpp"
#include "skins/changes.hpp"
#include "skins/library.hpp"
#include "support/env.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace fs = std::filesystem;
using namespace tw::app;
using tw::test::Reply;

namespace {

// Dashed and in upper case on purpose: the services' profile and the notes' keys use the undashed
// lower-case form, so a missing conversion shows.
constexpr const char* kUuid = "0AF1C3D2-E4F5-A6B7-C8D9-E0F1A2B3C4D5";
// The refusal expected wherever a command needs an active account and finds none.
constexpr const char* kSignIn = "Sign in with a Microsoft account (Settings → Accounts) to change skins and capes.";

// A failed command answers with its sentence as a JSON string, so expected sentences are brought
// into that form before comparing.
std::string quoted(const std::string& text) { return tw::record::to_text(nlohmann::json(text)); }

// Each test starts with an empty library, nobody signed in, and the fake services holding one
// active skin. Tests then replace single routes or the account store to reach the case they want.
struct SkinCommands : tw::test::CommandState {
  tw::test::FakeSignInServices fake;
  tw::test::FakeHttpsServer textures;
  // The folder belongs to the base class and so exists before this member is made; it keeps the
  // test away from the user's own configuration.
  tw::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  std::string skin = tw::test::png_bytes(64, 64, tw::test::Rgba{9, 99, 199, 255});

  SkinCommands() : CommandState(2) {
    // The texture fake is already up as a member, so its authority's file can be handed to the
    // client; without it the client would reject the fake's certificate.
    start({.data = dir / "data", .web = tw::test::web_client({.extra_ca_file = textures.ca_file()})});
    app->endpoints = fake.endpoints();
    // Has to follow the line above, which replaces the whole set of addresses and would undo it.
    app->endpoints.skin_textures = textures.base_url();
    register_account_commands(table);

    textures.route("GET", "/texture/current", Reply::text(skin));
    // The profile's name tells the replies apart: "before" is the plain profile, "after" a skin
    // change and "cape" a cape change.
    profile_with_skin(current_skin_url(), "ACTIVE");
    // Both methods are answered on both paths, so the fake does not object to a wrong method;
    // tests that care look at the recorded request.
    for (const char* path : {"/minecraft/profile/skins", "/minecraft/profile/skins/active"})
      for (const char* method : {"POST", "DELETE"}) fake.server.route(method, path, Reply::text(profile_body("after")));
    for (const char* method : {"PUT", "DELETE"})
      fake.server.route(method, "/minecraft/profile/capes/active", Reply::text(profile_body("cape")));
  }
  // The texture fake's address as the services would give it: over http.
  std::string current_skin_url() const { return "http" + textures.url("/texture/current").substr(5); }

  // The skins go in as raw JSON, not as a string to be quoted; the one cape, c1, is active in each
  // body.
  static std::string profile_body(const std::string& name, const std::string& skins = "[]") {
    return R"({"id":"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5","name":")" + name + R"(","skins":)" + skins +
           R"(,"capes":[{"id":"c1","state":"ACTIVE","url":"https://t/c1","alias":"Migrator"}]})";
  }
  // The state is a parameter because its exact spelling decides whether a skin counts as the
  // current one.
  void profile_with_skin(const std::string& url, const std::string& state) {
    fake.profile(profile_body("before", R"([{"id":"s1","state":")" + state + R"(","url":")" + url +
                                            R"(","variant":"CLASSIC"}])"));
  }

  // Replaces the whole store by one with a single account, whose token is dated 86,400,000 ms, one
  // day, ahead so that it counts as current during the test.
  void sign_in() {
    auto s = std::make_shared<tw::auth::Store>();
    const auto far = static_cast<std::uint64_t>(tw::system_clock().unix_ms()) + 86'400'000;
    s->accounts.push_back({kUuid, "Alex", std::nullopt, "refresh", "mc-token-7", far});
    // The active account is named by its uuid, which must match an entry of accounts to be found.
    s->active = kUuid;
    app->account_store.set(s);
  }

  // The path is matched in full, so requests to /skins/active are not among these.
  std::vector<tw::test::RecordedRequest> uploads() const { return fake.requests_to("/minecraft/profile/skins"); }

  // A skin in the library, through the page's own command.
  std::string library_skin(const std::string& png) {
    tw::test::write_file(dir / "picked.png", png);
    const auto added = call("skin_add", R"({"path":")" + (dir / "picked.png").string() + R"(","name":"Mine","variant":"slim"})");
    // Not an ASSERT, which returns without a value and so does not compile in a function that
    // returns a string.
    EXPECT_TRUE(added.ok) << added.json;
    return tw::record::parse_json(added.json)["id"].get<std::string>();
  }

  // Empty until a change went through. It asks with the dashed uuid, so the lookup has to find the
  // note under its undashed key.
  std::optional<tw::skins::SkinChange> note() const { return tw::skins::skin_change_of(app->skin_changes, kUuid); }
};

TEST_F(SkinCommands, SkinUseUploadsTheLibraryFileWithTheBearerToken) {
  sign_in();
  const std::string id = library_skin(skin);
  // The upper-case variant is deliberate: the upload and the note treat it differently, as checked
  // below.
  const auto reply = call("skin_use", R"({"id":")" + id + R"(","variant":"SLIM"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The reply is the profile of the upload's own reply; no second request.
  EXPECT_EQ(reply.json, R"({"id":"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5","name":"after","skins":[],)"
                        R"("capes":[{"id":"c1","state":"ACTIVE","url":"https://t/c1","alias":"Migrator"}]})");
  EXPECT_TRUE(fake.requests_to("/minecraft/profile").empty());
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer mc-token-7");
  ASSERT_EQ(sent[0].parts.size(), 2u);
  EXPECT_EQ(sent[0].parts[0].name, "variant");
  EXPECT_EQ(sent[0].parts[0].content, "classic");  // only exactly "slim" is slim
  EXPECT_EQ(sent[0].parts[1].name, "file");
  // Compared inside EXPECT_TRUE so that a failure does not print the bytes of two PNG files.
  EXPECT_TRUE(sent[0].parts[1].content == skin);

  // The note keeps the variant as sent, under the undashed lower-case key.
  const auto n = note();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->file, tw::skins::skin_file_path(app->data_root, id));
  EXPECT_EQ(n->variant, "SLIM");
  EXPECT_FALSE(n->reset);
  EXPECT_TRUE(app->skin_changes.copy().contains("0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5"));
}

// The replies show the order of the checks: the form of the id, then the file, then the sign-in.
// Nothing is sent and no note is made in any of these cases.
TEST_F(SkinCommands, SkinUseRefusalsSendNothing) {
  EXPECT_EQ(call("skin_use", R"({"id":"../a","variant":"slim"})").json, quoted("bad skin id"));
  // The "g" makes this id malformed; "abcdef" below passes the check and gets as far as the
  // missing file.
  EXPECT_EQ(call("skin_use", R"({"id":"abcdeg","variant":"slim"})").json, quoted("bad skin id"));
  // The file is read before the sign-in: missing even with nobody signed in.
  EXPECT_EQ(call("skin_use", R"({"id":"abcdef","variant":"slim"})").json, quoted("That skin file is missing."));
  const std::string id = library_skin(skin);
  // The file is there now, so the missing sign-in is what remains to refuse.
  EXPECT_EQ(call("skin_use", R"({"id":")" + id + R"(","variant":"slim"})").json, quoted(kSignIn));

  sign_in();
  // A file in the library's folder that is not a usable skin.
  tw::test::write_file(tw::skins::skin_file_path(app->data_root, "bad1"), tw::test::png_bytes(128, 128, tw::test::Rgba{}));
  // "bad1" is a well-formed id and the account is signed in, so the image's size is what stops it.
  EXPECT_EQ(call("skin_use", R"({"id":"bad1","variant":"slim"})").json,
            quoted("A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128."));
  EXPECT_TRUE(uploads().empty());
  EXPECT_FALSE(note());
}

TEST_F(SkinCommands, EveryServicesReplyGoesThroughOneCheck) {
  sign_in();
  struct Case {
    int status;
    std::string body, error;
  };
  // 401 and 429 have sentences of their own. Other refusals give the status with its reason,
  // followed by the service's errorMessage if the body has one. A 200 fails too when its body is
  // no profile: {"id":"x"} is 10 characters long, and the missing name is noticed at its closing
  // brace, column 10.
  const std::vector<Case> cases = {
      {401, "", "The sign-in expired. Sign in again under Settings → Accounts."},
      {429, "", "Mojang limits how often skins can change. Wait a minute and try again."},
      {404, "", "Mojang refused the change (404 Not Found)"},
      {400, R"({"errorMessage":"Invalid skin"})", "Mojang refused the change (400 Bad Request): Invalid skin"},
      {200, R"({"id":"x"})", "unexpected profile reply: missing field `name` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // The same status and body are set for reading the profile, resetting the skin and changing
    // the cape, so the three commands must word the failure alike.
    fake.profile(c.body, c.status);
    EXPECT_EQ(call("skin_profile").json, quoted(c.error)) << c.status;
    fake.server.route("DELETE", "/minecraft/profile/skins/active", Reply::text(c.body, c.status));
    EXPECT_EQ(call("skin_reset").json, quoted(c.error)) << c.status;
    fake.server.route("PUT", "/minecraft/profile/capes/active", Reply::text(c.body, c.status));
    EXPECT_EQ(call("official_cape", R"({"capeId":"c1"})").json, quoted(c.error)) << c.status;
  }
  EXPECT_FALSE(note());  // a failed change leaves no note
  // None of the failures, the 401 included, cost the account its place or its token: the next good
  // reply is read as usual.
  fake.profile(profile_body("fine"));
  const auto ok = call("skin_profile");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(tw::record::parse_json(ok.json)["name"], "fine");
  EXPECT_EQ(fake.requests_to("/minecraft/profile").back().header("Authorization"), "Bearer mc-token-7");
}

TEST_F(SkinCommands, WithoutAnActiveAccountTheGuardRefuses) {
  // Called without arguments: even official_cape, which takes one, must answer with the sign-in
  // sentence.
  for (const char* cmd : {"skin_profile", "skin_reset", "official_cape"}) EXPECT_EQ(call(cmd).json, quoted(kSignIn)) << cmd;
  // The variant is given so that the missing account is the one thing left to refuse.
  EXPECT_EQ(call("skin_set_variant", R"({"variant":"slim"})").json, quoted(kSignIn));
  // An active uuid the store no longer holds is no active account either.
  auto s = std::make_shared<tw::auth::Store>();
  // The store's list of accounts is empty, so this uuid points at nothing.
  s->active = "gone";
  app->account_store.set(s);
  EXPECT_EQ(call("skin_profile").json, quoted(kSignIn));
  // Counts requests to the services on whatever path: the guard refuses before the network is
  // used.
  EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST_F(SkinCommands, SetVariantFetchesTheCurrentSkinOverHttpsAndUploadsIt) {
  sign_in();
  const auto reply = call("skin_set_variant", R"({"variant":"slim"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  // "after" is the upload's reply; "before" would be the profile read at the beginning to find the
  // skin.
  EXPECT_EQ(tw::record::parse_json(reply.json)["name"], "after");
  // The profile gives an http address while the fake speaks TLS, so a request that arrives shows
  // the address was changed to https.
  ASSERT_EQ(textures.request_count(), 1u);
  EXPECT_EQ(textures.requests()[0].path, "/texture/current");
  // A header that was not sent reads as empty: the account's token must not go to the texture
  // host.
  EXPECT_EQ(textures.requests()[0].header("Authorization"), "");
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parts.at(0).content, "slim");
  EXPECT_TRUE(sent[0].parts.at(1).content == skin);
  // The skin came from the texture host and not from the library, so the note has a variant but no
  // file to name.
  EXPECT_FALSE(note()->file);
  EXPECT_EQ(note()->variant, "slim");
}

TEST_F(SkinCommands, SetVariantRefusesOtherHostsAndProfilesWithoutAnActiveSkin) {
  sign_in();
  // Same path on another host, so the host alone is the reason for the refusal.
  profile_with_skin("https://textures.example/texture/current", "ACTIVE");
  EXPECT_EQ(call("skin_set_variant", R"({"variant":"slim"})").json,
            quoted("The current skin is not on Mojang's texture server."));
  // The state must be exactly "ACTIVE"; in lower case the skin does not count as current.
  profile_with_skin(current_skin_url(), "active");
  EXPECT_EQ(call("skin_set_variant", R"({"variant":"slim"})").json, quoted("This account has no skin to change."));
  // The default body lists no skins at all, which gives the same sentence as having no active one.
  fake.profile(profile_body("none"));
  EXPECT_EQ(call("skin_set_variant", R"({"variant":"slim"})").json, quoted("This account has no skin to change."));
  // Each refusal comes before the texture is fetched, hence no request there, no upload and no
  // note.
  EXPECT_EQ(textures.request_count(), 0u);
  EXPECT_TRUE(uploads().empty());
  EXPECT_FALSE(note());
}

TEST_F(SkinCommands, NotesFollowUploadResetAndModelChange) {
  sign_in();
  const std::string id = library_skin(skin);
  ASSERT_TRUE(call("skin_use", R"({"id":")" + id + R"(","variant":"classic"})").ok);
  // A model change after an upload takes the file over from the earlier note and replaces just the
  // variant.
  ASSERT_TRUE(call("skin_set_variant", R"({"variant":"slim"})").ok);
  EXPECT_EQ(note()->file, tw::skins::skin_file_path(app->data_root, id));  // still the uploaded file
  EXPECT_EQ(note()->variant, "slim");

  const auto reset = call("skin_reset");
  ASSERT_TRUE(reset.ok) << reset.json;
  EXPECT_EQ(fake.requests_to("/minecraft/profile/skins/active").at(0).method, "DELETE");
  EXPECT_EQ(fake.requests_to("/minecraft/profile/skins/active").at(0).body, "");
  // A reset clears the file and the variant, so that the note says nothing but that the skin was
  // reset.
  EXPECT_FALSE(note()->file);
  EXPECT_FALSE(note()->variant);
  EXPECT_TRUE(note()->reset);

  // The fake goes on reporting an active skin after the reset, which lets this change go through.
  // The file of the first upload must not come back: the reset dropped it from the note.
  ASSERT_TRUE(call("skin_set_variant", R"({"variant":"classic"})").ok);
  EXPECT_FALSE(note()->file);
  EXPECT_EQ(note()->variant, "classic");
  EXPECT_FALSE(note()->reset);
}

TEST_F(SkinCommands, OfficialCapeShowsWithPutAndHidesWithDelete) {
  sign_in();
  ASSERT_TRUE(call("official_cape", R"({"capeId":"c1"})").ok);
  // A null capeId and none at all both mean hiding the cape, so two DELETE requests are expected
  // after the PUT.
  ASSERT_TRUE(call("official_cape", R"({"capeId":null})").ok);
  const auto last = call("official_cape");
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(tw::record::parse_json(last.json)["name"], "cape");
  const auto sent = fake.requests_to("/minecraft/profile/capes/active");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"capeId":"c1"})");
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[2].method, "DELETE");
  // Cape changes leave no skin note, and the account's official cape is kept apart from the
  // library's own active cape.
  EXPECT_FALSE(note());
  EXPECT_FALSE(tw::skins::load_skin_library(app->data_root).active_cape);
}

TEST_F(SkinCommands, LibraryCommandsWorkWithoutAnAccount) {
  // A data folder without a library reads as an empty one and not as an error.
  EXPECT_EQ(call("skin_library").json, R"({"skins":[],"capes":[],"active_cape":null})");
  const std::string cape = tw::test::png_bytes(64, 64, tw::test::Rgba{1, 1, 1, 255});  // two frames
  const std::string url = "data:image/png;base64," + tw::base64::encode(cape);
  const auto saved = call("cape_save", R"({"dataUrl":")" + url + R"(","name":"Waves","frameMs":5})");
  ASSERT_TRUE(saved.ok) << saved.json;
  const auto entry = tw::record::parse_json(saved.json);
  const std::string id = entry["id"];
  // The 5 ms asked for are raised to 20, and the reply shows the time as stored.
  EXPECT_EQ(entry["frame_ms"], 20);
  EXPECT_FALSE(tw::skins::active_cape_file(app->data_root));  // saving does not choose it

  EXPECT_EQ(call("cape_set_active", R"({"id":")" + id + R"("})").json, "null");
  const auto active = tw::skins::active_cape_file(app->data_root);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->image, tw::skins::cape_file_path(app->data_root, id));
  EXPECT_EQ(active->frame_ms, 20u);
  // An id that is not in the library is refused, and the next line checks that the earlier choice
  // stands.
  EXPECT_EQ(call("cape_set_active", R"({"id":"abc"})").json, quoted("That cape is no longer in the library."));
  EXPECT_EQ(tw::skins::load_skin_library(app->data_root).active_cape, id);

  // The image comes back as the very data URL it was saved from, so the file holds the same bytes.
  EXPECT_EQ(call("skin_image", R"({"kind":"cape","id":")" + id + R"("})").json, quoted(url));
  // The kind is matched by case: "Cape" does not reach the cape although the id exists.
  EXPECT_EQ(call("skin_image", R"({"kind":"Cape","id":")" + id + R"("})").json, quoted("No such file or directory"));
  EXPECT_EQ(call("skin_image", R"({"kind":"skin","id":"a/b"})").json, quoted("bad skin id"));

  // This cape is the active one, so removing it must clear the choice as well, as the empty
  // library below shows.
  EXPECT_EQ(call("cape_remove", R"({"id":")" + id + R"("})").json, "null");
  EXPECT_EQ(call("skin_library").json, R"({"skins":[],"capes":[],"active_cape":null})");
  // Removing what is not there succeeds, for capes and skins alike, but a malformed id is still
  // refused.
  EXPECT_EQ(call("cape_remove", R"({"id":"abc"})").json, "null");
  EXPECT_EQ(call("skin_remove", R"({"id":"abc"})").json, "null");
  EXPECT_EQ(call("skin_remove", R"({"id":"a.b"})").json, quoted("bad skin id"));
  // Leaving the id out and sending null both clear the choice, even when nothing is chosen.
  EXPECT_EQ(call("cape_set_active", "{}").json, "null");
  EXPECT_EQ(call("cape_set_active", R"({"id":null})").json, "null");

  const auto missing = call("skin_add", R"({"path":")" + (dir / "nope.png").string() + R"(","name":"x","variant":"slim"})");
  EXPECT_EQ(missing.json, quoted("No such file or directory"));
  // The type named in the data URL is enough for the refusal.
  EXPECT_EQ(call("cape_save", R"({"dataUrl":"data:image/gif;base64,R0lG","name":"x"})").json, quoted("expected a PNG"));
}

// A label is shown in lists and kept in the library's file: capped as every
// library name is, and holding no control character whatever the page sent.
TEST_F(SkinCommands, LabelsAreCappedAndHoldNoControlCharacter) {
  tw::test::write_file(dir / "picked.png", skin);
  const std::string cape = tw::test::png_bytes(64, 32, tw::test::Rgba{1, 1, 1, 255});
  const std::string url = "data:image/png;base64," + tw::base64::encode(cape);
  struct Case {
    std::string sent, stored;
  };
  // Control characters are taken out before the cap of 40 applies: 5,000 zero bytes and an "N"
  // leave "N", where capping first would leave nothing. The length 9 is given because a plain
  // literal would end at the zero byte, and some literals are split so that a following letter is
  // not read as part of the hex escape. Letters and dashes outside ASCII stay.
  const std::vector<Case> cases = {
      {std::string("Mine\0 own", 9), "Mine own"},
      {"\x01" "Cape\x7f", "Cape"},
      {"Line\nbreak\r", "Linebreak"},
      {"a\xc2\x85\xc2\x9f" "b", "ab"},
      {std::string(5'000, 'x'), std::string(40, 'x')},
      {std::string(5'000, '\0') + "N", "N"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
  };
  for (const auto& c : cases) {
    // The JSON writer escapes the control characters, so the arguments stay valid JSON and the
    // command gets the label as listed.
    const std::string name = tw::record::write_json(c.sent);
    const auto added = call("skin_add", R"({"path":")" + (dir / "picked.png").string() + R"(","name":)" + name +
                                            R"(,"variant":"slim"})");
    ASSERT_TRUE(added.ok) << added.json;
    EXPECT_EQ(tw::record::parse_json(added.json)["name"], c.stored);
    const auto saved = call("cape_save", R"({"dataUrl":")" + url + R"(","name":)" + name + "}");
    ASSERT_TRUE(saved.ok) << saved.json;
    EXPECT_EQ(tw::record::parse_json(saved.json)["name"], c.stored);
    // Loaded again from the data folder, so the stored label is checked and not just the reply;
    // entry 0 is the one just saved.
    const tw::skins::SkinLibrary library = tw::skins::load_skin_library(app->data_root);
    EXPECT_EQ(library.skins.at(0).name, c.stored);
    EXPECT_EQ(library.capes.at(0).name, c.stored);
  }
}

TEST_F(SkinCommands, FrameTimeMustBeAnUnsigned32BitWholeNumber) {
  const std::string url = "data:image/png;base64," + tw::base64::encode(tw::test::png_bytes(64, 32, tw::test::Rgba{}));
  // 4294967296 is 2 to the power of 32, one more than fits. 100.0 and 1e2 are whole in value but
  // not written as whole numbers, and quotes make a string.
  for (const char* bad : {"-1", "100.0", "4294967296", "1e2", "\"100\""}) {
    const auto r = call("cape_save", R"({"dataUrl":")" + url + R"(","name":"x","frameMs":)" + bad + "}");
    EXPECT_FALSE(r.ok);
    // Just the beginning is compared, as the rest differs with the kind of bad value.
    EXPECT_TRUE(r.json.starts_with(R"("invalid args `frameMs` for command `cape_save`: )")) << bad << r.json;
  }
  // The refusals come while the arguments are read, before the command could create the library's
  // folder.
  EXPECT_FALSE(fs::exists(app->data_root / "skins"));
  // The largest 32-bit value and zero are accepted; null counts as not given, like the call below
  // that leaves frameMs out.
  for (const char* fine : {"null", "4294967295", "0"})
    EXPECT_TRUE(call("cape_save", R"({"dataUrl":")" + url + R"(","name":"x","frameMs":)" + fine + "}").ok) << fine;
  EXPECT_TRUE(call("cape_save", R"({"dataUrl":")" + url + R"(","name":"x"})").ok);
}

// The page's calls and the in-game link's overlap: every cape stays listed.
TEST_F(SkinCommands, TwentyOverlappingCapeSavesAreAllListed) {
  std::vector<std::future<tw::test::CommandAnswer>> calls;
  for (int i = 0; i < 20; ++i) {
    // The red value differs in each round, so the 20 images differ and cannot be taken for one
    // cape.
    const std::string png = tw::test::png_bytes(64, 32, tw::test::Rgba{static_cast<std::uint8_t>(i), 0, 0, 255});
    const std::string args = R"({"dataUrl":"data:image/png;base64,)" + tw::base64::encode(png) + R"(","name":"c"})";
    // std::launch::async gives each call a thread of its own. The arguments are copied because the
    // loop's string is gone before the thread has to be done.
    calls.push_back(std::async(std::launch::async, [this, args] { return call("cape_save", args); }));
  }
  // get() waits, so the calls have ended before the library is counted. Two saves that read the
  // same old list and wrote it back would lose a cape and leave fewer than 20.
  for (auto& c : calls) EXPECT_TRUE(c.get().ok);
  EXPECT_EQ(tw::skins::load_skin_library(app->data_root).capes.size(), 20u);
}

TEST_F(SkinCommands, ImageDataUrl) {
  const std::string jpeg = tw::test::jpeg_bytes(2, 2);
  tw::test::write_file(dir / "pic.JPEG", jpeg);
  // The extension is matched whatever its case, and .JPEG gives the type image/jpeg.
  EXPECT_EQ(call("image_data_url", R"({"path":")" + (dir / "pic.JPEG").string() + R"("})").json,
            quoted("data:image/jpeg;base64," + tw::base64::encode(jpeg)));
  // A fitting extension is not enough: the content has to be a JPEG as well.
  tw::test::write_file(dir / "not.jpg", "jpeg bytes");
  EXPECT_EQ(call("image_data_url", R"({"path":")" + (dir / "not.jpg").string() + R"("})").json,
            quoted("That file is not a JPEG image."));
  // For std::filesystem a name that is just a dot and letters has no extension, so ".png" is
  // refused as a file of unknown type.
  tw::test::write_file(dir / ".png", "x");
  EXPECT_EQ(call("image_data_url", R"({"path":")" + (dir / ".png").string() + R"("})").json,
            quoted("Use a PNG, GIF, JPG or WebP image."));
}

}  // namespace
