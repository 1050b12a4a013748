// Shares: which content rows a share is made of, the body it posts, and how
// a received share is read back into catalogue items.

#include "online/shares.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tw::online {
namespace {

using instance::ContentKind;

// Sets only the fields these tests vary; the rest of an entry keeps its default. A switched-off
// row needs `enabled` passed as false, because a `.disabled` suffix in the name does not set it
// here.
content::ContentEntry row(ContentKind kind, std::string file, std::string sha1, std::string title, bool enabled = true) {
  content::ContentEntry e;
  e.kind = kind;
  e.file = std::move(file);
  e.enabled = enabled;
  e.sha1 = std::move(sha1);
  e.title = std::move(title);
  return e;
}

modrinth::Version version(std::string id, std::string project) {
  modrinth::Version v;
  v.id = std::move(id);
  v.project_id = std::move(project);
  return v;
}

// Row order matters, since candidates and digests are expected in this order. Both Faithful rows
// carry the digest f1, so they show what happens to duplicates, while l1 and m1 have no entry in
// kKnown and stand for content the catalogue cannot name.
const std::vector<content::ContentEntry> kRows = {
    row(ContentKind::mod, "sodium.jar", "s1", "Sodium"),
    row(ContentKind::mod, "local.jar", "l1", "My Local Mod"),
    row(ContentKind::mod, "off.jar.disabled", "o1", "Off", false),
    row(ContentKind::mod, "tarnwick-client-1.21.1.jar", "t1", "Tarnwick"),
    row(ContentKind::mod, "tarnwick-bench.jar", "b1", "Bench"),
    row(ContentKind::resourcepack, "Faithful.zip", "f1", "Faithful"),
    row(ContentKind::resourcepack, "copy.zip", "f1", "Faithful copy"),
    row(ContentKind::resourcepack, "mine.zip", "m1", "Mine"),
    row(ContentKind::shader, "bsl.zip", "h1", "BSL"),
};

// Keyed by the row's sha1. Because b1 is present, the bench jar's absence from a posted modpack
// can only come from the candidate filter, not from a failed lookup.
const std::map<std::string, modrinth::Version> kKnown = {
    {"s1", version("AANobbMI", "P7dR8mSH")},
    {"f1", version("FaithVer", "faithful")},
    {"h1", version("BslVer01", "bsl")},
    {"b1", version("BenchVer", "bench")},
};

std::vector<std::string> files_of(const ShareDraft& d) {
  std::vector<std::string> out;
  for (const auto& c : d.candidates) out.push_back(c.file);
  return out;
}

// The text after a lower-case `pack:` is compared with the file name exactly; without that prefix,
// as with the empty string, the whole modpack is meant. A `pack:` request that matches no row does
// not throw here: `pack` stays true with an empty list, and share_post refuses it later.
TEST(ShareCandidates, WhatPicksTheRows) {
  struct Case {
    std::string what;
    bool pack;
    std::vector<std::string> files;
  };
  // Of the nine rows five remain: the disabled mod, both tarnwick jars and the shader drop out.
  // The shader can still be shared on its own, as the `pack:bsl.zip` case shows.
  const std::vector<std::string> modpack = {"sodium.jar", "local.jar", "Faithful.zip", "copy.zip", "mine.zip"};
  for (const Case& c : {
           Case{"modpack", false, modpack},
           Case{"", false, modpack},
           Case{"Pack:Faithful.zip", false, modpack},
           Case{"pack:Faithful.zip", true, {"Faithful.zip"}},
           Case{"pack:faithful.zip", true, {}},
           Case{"pack:", true, {}},
           Case{"pack:off.jar.disabled", true, {}},
           Case{"pack:tarnwick-bench.jar", true, {}},
           Case{"pack:bsl.zip", true, {"bsl.zip"}},
       }) {
    const ShareDraft d = share_candidates(kRows, c.what);
    EXPECT_EQ(d.pack, c.pack) << c.what;
    EXPECT_EQ(files_of(d), c.files) << c.what;
  }
}

TEST(SharePost, AModpackNamesWhatTheCatalogueKnowsAndListsTheRest) {
  instance::InstanceMeta meta;
  meta.name = "My Pack";
  meta.minecraft = "1.21.1";
  meta.fabric_loader = "0.16.9";
  const ShareDraft d = share_candidates(kRows, "modpack");
  // f1 is expected twice: digests are listed one per candidate and not merged, and the body below
  // names the faithful project twice for the same reason.
  EXPECT_EQ(candidate_sha1s(d), (std::vector<std::string>{"s1", "l1", "f1", "f1", "m1"}));
  const SharePost post = share_post(d, meta, kKnown, "friend-uuid");
  // The comparison is of exact text, which works because nlohmann::json keeps object keys sorted:
  // kind, payload, title, to. Arrays are not sorted, so mods and packs follow the order of the
  // candidates.
  EXPECT_EQ(post.body.dump(),
            R"({"kind":"modpack","payload":{"loader":"fabric","loaderVersion":"0.16.9","minecraft":"1.21.1",)"
            R"("mods":[{"project":"P7dR8mSH","version":"AANobbMI"}],)"
            R"("packs":[{"project":"faithful","version":"FaithVer"},{"project":"faithful","version":"FaithVer"}]},)"
            R"("title":"My Pack","to":"friend-uuid"})");
  EXPECT_EQ(post.left_out, (std::vector<std::string>{"My Local Mod", "Mine"}));
}

// A folder pack has no digest: nothing is asked of the catalogue for it,
// and it is named among what was left out.
TEST(SharePost, AFolderPackIsLeftOutWithNoDigestAskedFor) {
  const std::vector<content::ContentEntry> rows = {row(ContentKind::mod, "sodium.jar", "s1", "Sodium"),
                                                   row(ContentKind::resourcepack, "My Pack", "", "My Pack")};
  const ShareDraft d = share_candidates(rows, "modpack");
  EXPECT_EQ(candidate_sha1s(d), std::vector<std::string>{"s1"});
  instance::InstanceMeta meta;
  EXPECT_EQ(share_post(d, meta, kKnown, "f").left_out, std::vector<std::string>{"My Pack"});
}

TEST(SharePost, APackIsOneKnownNonModRow) {
  instance::InstanceMeta meta;
  const SharePost pack = share_post(share_candidates(kRows, "pack:bsl.zip"), meta, kKnown, "f");
  EXPECT_EQ(pack.body.dump(), R"({"kind":"pack","payload":{"project":"bsl","version":"BslVer01"},"title":"BSL","to":"f"})");
  EXPECT_TRUE(pack.left_out.empty());
  // Each request fails for a different reason: sodium.jar is known but is a mod, mine.zip is a
  // candidate whose digest m1 is unknown, and nothing.zip matches no row. All three give the same
  // sentence.
  for (const std::string what : {"pack:sodium.jar", "pack:mine.zip", "pack:nothing.zip"}) {
    try {
      share_post(share_candidates(kRows, what), meta, kKnown, "f");
      ADD_FAILURE() << what;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), kOnlyModrinthPacks) << what;
    }
  }
}

TEST(ShareSentReply, TheIdIsCopiedWhateverItsType) {
  EXPECT_EQ(share_sent_reply({{"id", 12}}, {"A"}).dump(), R"({"id":12,"leftOut":["A"]})");
  EXPECT_EQ(share_sent_reply(nullptr, {}).dump(), R"({"id":null,"leftOut":[]})");
  EXPECT_EQ(share_sent_reply(nlohmann::json::array(), {}).dump(), R"({"id":null,"leftOut":[]})");
}

TEST(VersionRefs, OnlyEightAsciiLettersOrDigits) {
  // Seven and nine characters both fail. The entry ending in an accented e has eight characters,
  // but the last is not ASCII. Entries that are no object or hold a numeric version are passed
  // over without ending the read, and a numeric project does not spoil a valid version.
  const SharePayload payload = read_share_payload(nlohmann::json::parse(R"({"mods": [
    {"project": "p", "version": "AbCd1234"},
    {"project": "only-project"},
    {"version": "Short12"},
    {"version": "TooLong12"},
    {"version": "abc-1234"},
    {"version": "abc_1234"},
    {"version": "abcd123\u00e9"},
    {"version": 12345678},
    "AbCd1234",
    null,
    {"version": "ZZZZ9999", "project": 5}
  ]})"));
  EXPECT_EQ(collect_version_refs(payload.mods), (std::vector<std::string>{"version:AbCd1234", "version:ZZZZ9999"}));
  EXPECT_TRUE(collect_version_refs(std::nullopt).empty());
}

// A friend's payload may hold anything: what is not the field's type reads
// as absent, and the rest of the payload is still read.
TEST(ReadSharePayload, OddFieldsReadAsAbsent) {
  struct Case {
    std::string json;
    std::optional<std::string> minecraft;
    std::vector<std::string> mods;
    std::vector<std::string> packs;
  };
  // The array case holds a well-formed object, yet nothing is taken from inside it: only a
  // top-level object is read. An absent list and an empty one look the same in these expectations,
  // because collect_version_refs turns both into no refs.
  const std::vector<Case> cases = {
      {R"({"minecraft":"1.21.1","loader":"fabric","mods":[{"project":"a","version":"AAAA1111"}],)"
       R"("packs":[{"project":"b","version":"BBBB2222"}]})",
       "1.21.1", {"version:AAAA1111"}, {"version:BBBB2222"}},
      {"null", std::nullopt, {}, {}},
      {R"([{"minecraft":"1.21.1"}])", std::nullopt, {}, {}},
      {R"("1.21.1")", std::nullopt, {}, {}},
      {R"({})", std::nullopt, {}, {}},
      {R"({"minecraft":1.21,"mods":[{"version":"AAAA1111"}]})", std::nullopt, {"version:AAAA1111"}, {}},
      {R"({"minecraft":null,"packs":[{"version":"BBBB2222"}]})", std::nullopt, {}, {"version:BBBB2222"}},
      {R"({"minecraft":"1.20","mods":{"version":"AAAA1111"},"packs":"BBBB2222"})", "1.20", {}, {}},
      {R"({"minecraft":"1.20","mods":null,"packs":[]})", "1.20", {}, {}},
  };
  for (const Case& c : cases) {
    const SharePayload payload = read_share_payload(nlohmann::json::parse(c.json));
    EXPECT_EQ(payload.minecraft, c.minecraft) << c.json;
    EXPECT_EQ(collect_version_refs(payload.mods), c.mods) << c.json;
    EXPECT_EQ(collect_version_refs(payload.packs), c.packs) << c.json;
  }
}

TEST(ReadShare, KindTitleAndPayload) {
  const ReceivedShare a = read_share(nlohmann::json::parse(R"({"kind":"pack","title":"T","payload":{"x":1}})"));
  EXPECT_EQ(a.kind, "pack");
  EXPECT_EQ(a.title, "T");
  EXPECT_EQ(a.payload, nlohmann::json({{"x", 1}}));
  const ReceivedShare b = read_share(nlohmann::json::parse(R"({"kind":5,"title":null})"));
  EXPECT_EQ(b.kind, "");
  EXPECT_EQ(b.title, "Shared");
  EXPECT_TRUE(b.payload.is_null());
  EXPECT_EQ(read_share("text").title, "Shared");
}

// A valid version wins over the project, yet the project is checked even then: a/b is refused
// beside AbCd1234. Unlike collect_version_refs, which skips a malformed version, pack_share_item
// throws for it. When neither field is present with the right type, the result is the empty string
// and no error.
TEST(PackShareItem, AFriendsVersionAndProjectAreCheckedBeforeUse) {
  struct Case {
    const char* payload;
    std::optional<std::string> item;  // none: refused
  };
  for (const Case& c : {
           Case{R"({"project":"faithful","version":"AbCd1234"})", "version:AbCd1234"},
           Case{R"({"project":"fabric-api_2.x"})", "fabric-api_2.x"},
           Case{R"({"project":5})", ""},
           Case{R"({})", ""},
           Case{R"(null)", ""},
           Case{R"({"version":"TooLong12"})", std::nullopt},
           Case{R"({"version":"Short12"})", std::nullopt},
           Case{R"({"version":"../abcde"})", std::nullopt},
           Case{R"({"project":"../x"})", std::nullopt},
           Case{R"({"project":".."})", std::nullopt},
           Case{R"({"project":"a/b","version":"AbCd1234"})", std::nullopt},
           Case{R"({"project":"a?b"})", std::nullopt},
       }) {
    // Stays empty when pack_share_item throws, so the one comparison with `item` covers both
    // outcomes: a refusal equals nullopt, while an empty string is still an accepted result.
    std::optional<std::string> got;
    try {
      got = pack_share_item(nlohmann::json::parse(c.payload));
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), kCannotInstall);
    }
    EXPECT_EQ(got, c.item) << c.payload;
  }
}

}  // namespace
}  // namespace tw::online
