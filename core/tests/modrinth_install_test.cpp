/*
 * Tests the two install paths built on the catalogue: a data pack saved into one world of an
 * instance, and a modpack file saved into the cache. Data packs go in two steps, since
 * datapack_target checks the world and yields the target that install_datapack_task needs. Failure
 * tests also look at the folder afterwards, because a refused download must leave no partial file.
 * The last test injects stalls and 503 replies to check the retries.
 */
#include "modrinth/install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "modrinth_test_support.hpp"
#include "support/fixtures.hpp"

namespace tw::modrinth {
namespace {

namespace fs = std::filesystem;
using test::FakeModrinth;
using test::fake_version;
using test::read_file;
using test::write_file;
using testing::error_of;
using testing::error_of_call;
using testing::run;

// Sorted because directory iteration has no fixed order. The error code makes a missing directory
// give an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct ModrinthInstall : ::testing::Test {
  test::TempDir data;
  FakeModrinth fake;
  Catalogue catalogue{testing::test_client(), fake.api()};
  // Declared after data and fake, so it is destroyed before them and its worker threads are joined
  // while both still exist.
  asio::thread_pool pool{2};
  std::shared_ptr<report::JobProgress> progress = std::make_shared<report::JobProgress>();

  // The directory has to exist before the record is written into it. datapack_target takes the
  // Minecraft version from that record and fails with the missing tarnwick.json message for an
  // instance that has none.
  fs::path make_instance(const std::string& id, const std::string& minecraft) {
    auto dir = files::instance_dir(data.path(), id);
    fs::create_directories(dir);
    instance::write_instance_meta(dir, instance::new_instance_meta(id, "Name", minecraft, "0.16.0", "blank", 4096, {}));
    return dir;
  }
};

// ---- data packs ----

TEST_F(ModrinthInstall, DatapackWorldChecks) {
  auto dir = make_instance("inst", "1.21.1");
  write_file(dir / "saves" / "World" / "level.dat", "nbt");
  // A directory named level.dat must not pass for a world; World has a regular file of that name.
  // Empty has no level.dat at all.
  fs::create_directories(dir / "saves" / "Folder" / "level.dat");
  fs::create_directories(dir / "saves" / "Empty");
  // These names are refused for their form, with a different message from that for an absent
  // world. The NUL case is built with an explicit length, because conversion from the plain
  // literal would stop at "a".
  for (const std::string& world : std::vector<std::string>{"", "..", ".", "a/b", "a:b", "a\\b", std::string("a\0b", 3), "a\x01"})
    EXPECT_EQ(error_of_call([&] { datapack_target(data.path(), "inst", world); }),
              "Pick a world.")
        << world;
  for (std::string world : {"Empty", "Folder", "Missing"})
    EXPECT_EQ(error_of_call([&] { datapack_target(data.path(), "inst", world); }),
              "That world is not in this instance.")
        << world;
  const std::string no_instance =
      error_of_call([&] { datapack_target(data.path(), "nobody", "World"); });
  EXPECT_TRUE(no_instance.starts_with("no tarnwick.json in ")) << no_instance;

  auto t = datapack_target(data.path(), "inst", "World");
  EXPECT_EQ(t.instance_id, "inst");
  EXPECT_EQ(t.minecraft, "1.21.1");
  EXPECT_EQ(t.world_dir, dir / "saves" / "World");
}

TEST_F(ModrinthInstall, TheNewestDatapackBuildIsSavedUnderItsStrippedName) {
  auto dir = make_instance("inst", "1.21.1");
  write_file(dir / "saves" / "World" / "level.dat", "nbt");
  // Kept to show that installing a data pack leaves the instance record byte for byte the same.
  const std::string record_before = read_file(dir / "tarnwick.json");
  write_file(dir / "saves" / "World" / "datapacks" / "packv1.zip", "old");

  auto beta = fake_version("b", "dp", "beta", {"1.21.1"}, {"datapack"});
  beta["files"] = {fake.host_file("beta.zip", "beta bytes")};
  auto release = fake_version("r", "dp", "release", {"1.21.1"}, {"datapack"});
  // The primary file wins over the one listed first. Its name loses the colon and the backslash,
  // so p:ack\v1.zip becomes packv1.zip, the name of the old pack written above, and replaces it.
  // The download address still carries the full name, as %3A and %5C.
  release["files"] = {fake.host_file("other.zip", "x", false), fake.host_file("p:ack\\v1.zip", "release bytes")};
  fake.add_version(beta);
  fake.add_version(release);

  auto target = datapack_target(data.path(), "inst", "World");
  auto got = run(install_datapack_task(catalogue, pool, "dp", target, std::nullopt, progress));
  EXPECT_EQ(record::write_json(got), R"({"datapack":"packv1.zip","instance_id":"inst","world":"World"})");
  EXPECT_EQ(read_file(dir / "saves" / "World" / "datapacks" / "packv1.zip"), "release bytes");
  EXPECT_EQ(names_in(dir / "saves" / "World" / "datapacks"), std::vector<std::string>{"packv1.zip"});
  EXPECT_EQ(read_file(dir / "tarnwick.json"), record_before);
  EXPECT_EQ(progress->stage(), "Finding the datapack for this Minecraft version");
  EXPECT_EQ(fake.request_lines().at(0),
            "GET /v2/project/dp/version?loaders=%5B%22datapack%22%5D&game_versions=%5B%221.21.1%22%5D");
  EXPECT_EQ(fake.request_lines().at(1), "GET /files/p%3Aack%5Cv1.zip");
}

TEST_F(ModrinthInstall, ANamedDatapackVersionIsTakenAsItIs) {
  auto dir = make_instance("inst", "1.21.1");
  write_file(dir / "saves" / "W" / "level.dat", "nbt");
  // An alpha for 1.16 would not be chosen for this 1.21.1 instance. Naming the version skips that
  // choice, and its only file is taken although it is not marked primary.
  auto old = fake_version("old", "dp", "alpha", {"1.16"}, {"datapack"});
  old["files"] = {fake.host_file("old.zip", "old pack", false)};
  fake.add_version(old);
  auto target = datapack_target(data.path(), "inst", "W");
  EXPECT_EQ(run(install_datapack_task(catalogue, pool, "dp", target, "old", progress)).datapack, "old.zip");
  EXPECT_EQ(fake.request_lines().at(0), "GET /v2/version/old");

  // Present though empty: the version address with no id.
  const std::string empty = error_of(install_datapack_task(catalogue, pool, "dp", target, "", progress));
  EXPECT_TRUE(empty.starts_with("GET " + fake.api() + "/version/: HTTP status client error (404")) << empty;
}

TEST_F(ModrinthInstall, DatapackFailuresLeaveTheWorldAsItWas) {
  auto dir = make_instance("inst", "1.21.1");
  write_file(dir / "saves" / "W" / "level.dat", "nbt");
  auto target = datapack_target(data.path(), "inst", "W");
  const auto packs = dir / "saves" / "W" / "datapacks";

  fake.add_version(fake_version("other", "dp", "release", {"1.20"}, {"datapack"}));
  EXPECT_EQ(error_of(install_datapack_task(catalogue, pool, "dp", target, std::nullopt, progress)),
            "No datapack build for Minecraft 1.21.1");

  auto no_file = fake_version("nofile", "dp", "release", {"1.21.1"}, {"datapack"});
  fake.add_version(no_file);
  EXPECT_EQ(error_of(install_datapack_task(catalogue, pool, "dp", target, "nofile", progress)),
            "This datapack version has no file");

  // A same-named pack survives a download that does not match the catalogue.
  write_file(packs / "pack.zip", "kept");
  auto bad = fake_version("bad", "dp", "release", {"1.21.1"}, {"datapack"});
  auto entry = fake.host_file("pack.zip", "tampered bytes");
  // The hosted entry comes with matching hashes, so the sha512 is overwritten to make the finished
  // download fail its check.
  entry["hashes"]["sha512"] = std::string(128, '0');
  bad["files"] = {entry};
  fake.add_version(bad);
  EXPECT_EQ(error_of(install_datapack_task(catalogue, pool, "dp", target, "bad", progress)),
            "pack.zip does not match its sha512 hash");
  auto short_file = fake_version("short", "dp", "release", {}, {"datapack"});
  // A fresh entry has its matching hashes back, so only the size can fail: "tampered bytes" is 14
  // bytes long and the entry claims 3.
  entry = fake.host_file("pack.zip", "tampered bytes");
  entry["size"] = 3;
  short_file["files"] = {entry};
  fake.add_version(short_file);
  EXPECT_EQ(error_of(install_datapack_task(catalogue, pool, "dp", target, "short", progress)),
            "pack.zip is 14 bytes, but the catalogue lists 3");
  EXPECT_EQ(names_in(packs), std::vector<std::string>{"pack.zip"});
  EXPECT_EQ(read_file(packs / "pack.zip"), "kept");

  // Names that strip to nothing usable are refused before any download.
  fake.clear_requests();
  // Stripping leaves nothing of "//" and turns ":.." into "..", which names the parent directory.
  // The control character is not stripped, so the third name is refused rather than repaired.
  for (std::string name : {"//", ":..", "a\x01.zip"}) {
    auto v = fake_version("n" + std::to_string(name.size()) + name.substr(0, 1), "dp", "release", {}, {"datapack"});
    v["files"] = {{{"url", fake.http().url("/files/x")}, {"filename", name}, {"primary", true}, {"size", 1}, {"hashes", {{"sha1", "0"}}}}};
    fake.add_version(v);
    const std::string e = error_of(install_datapack_task(catalogue, pool, "dp", target, v["id"].get<std::string>(), progress));
    EXPECT_TRUE(e.starts_with("This datapack's file name cannot be used: ")) << e;
  }
  // The version lookups do reach the fake; a request under /files/ would mean the name was checked
  // too late.
  for (const auto& line : fake.request_lines()) EXPECT_FALSE(line.starts_with("GET /files/")) << line;
  EXPECT_EQ(names_in(packs), std::vector<std::string>{"pack.zip"});
}

TEST(ModrinthDownloadCheck, TheStrongestListedDigestDecides) {
  VersionFile f{"u", "f.zip", true, 3, {{"sha1", "A9993E364706816ABA3E25717850C26C9CD0D89D"}}};
  EXPECT_EQ(catalogue_checksum(f).first, download::Checksum::sha1("A9993E364706816ABA3E25717850C26C9CD0D89D"));
  EXPECT_EQ(catalogue_checksum(f).second, "sha1");
  // The sha512 displaces sha1 as soon as it is listed, even with a value as short as 00:
  // catalogue_checksum picks a digest and does not judge it.
  f.hashes["sha512"] = "00";
  EXPECT_EQ(catalogue_checksum(f).first, download::Checksum::sha512("00"));
  EXPECT_EQ(catalogue_checksum(f).second, "sha512");
  // Without a digest the file could not be verified, so this is an error and not an unchecked
  // download.
  f.hashes.clear();
  EXPECT_EQ(error_of_call([&] { catalogue_checksum(f); }), "f.zip has no hash");
}

// ---- modpacks ----

TEST_F(ModrinthInstall, TheNewestFabricReleaseOfAModpackIsSavedInTheCache) {
  // The beta is listed first and names a later game version, yet the release is taken. The
  // Minecraft version comes from the chosen build's own list, where 1.21.1 stands first of two.
  auto beta = fake_version("b", "pack", "beta", {"1.21.4"});
  beta["files"] = {fake.host_file("beta.mrpack", "beta pack")};
  auto release = fake_version("r", "pack", "release", {"1.21.1", "1.21"});
  release["files"] = {fake.host_file("Pack 1.0.mrpack", "pack bytes", false)};
  fake.add_version(beta);
  fake.add_version(release);

  const FetchedModpack got = run(fetch_modpack_file(catalogue, pool, "pack", data.path(), *progress));
  EXPECT_EQ(got.minecraft, "1.21.1");
  EXPECT_EQ(got.pack_file.parent_path(), files::cache_dir(data.path()));
  // The name on disk is a generated one; the catalogue's Pack 1.0.mrpack appears in the progress
  // text instead.
  EXPECT_TRUE(got.pack_file.filename().string().starts_with("modpack-"));
  EXPECT_EQ(read_file(got.pack_file), "pack bytes");
  EXPECT_EQ(names_in(files::cache_dir(data.path())), std::vector<std::string>{got.pack_file.filename().string()});
  EXPECT_EQ(progress->stage(), "Downloading Pack 1.0.mrpack");
  EXPECT_EQ(fake.request_lines(), (std::vector<std::string>{"GET /v2/project/pack/version?loaders=%5B%22fabric%22%5D",
                                                              "GET /files/Pack%201.0.mrpack"}));
}

TEST_F(ModrinthInstall, ConcurrentPackFilesNeverShareAName) {
  auto v = fake_version("r", "pack", "release", {"1.21.1"});
  v["files"] = {fake.host_file("p.mrpack", "pack bytes")};
  fake.add_version(v);
  const auto first = run(fetch_modpack_file(catalogue, pool, "pack", data.path(), *progress));
  // The first file is still in the cache when this fetch runs, so a name derived from the project
  // or version alone would collide.
  const auto second = run(fetch_modpack_file(catalogue, pool, "pack", data.path(), *progress));
  EXPECT_NE(first.pack_file, second.pack_file);
  EXPECT_EQ(names_in(files::cache_dir(data.path())).size(), 2u);
}

TEST_F(ModrinthInstall, ModpackChoiceFailures) {
  // Serves the given list as the project's versions and returns the fetch's error. The cases below
  // alter one shared v step by step, so their order matters: each mends the fault before it and
  // adds the next.
  auto fails_with = [&](const std::string& project, nlohmann::json versions) {
    fake.set_versions_reply(project, test::Reply::text(versions.dump()));
    return error_of(fetch_modpack_file(catalogue, pool, project, data.path(), *progress));
  };
  EXPECT_EQ(fails_with("none", nlohmann::json::array()), "This modpack has no Fabric build");
  auto v = fake_version("v", "p", "release", {});
  v["files"] = {fake.host_file("p.mrpack", "x")};
  EXPECT_EQ(fails_with("nogame", {v}), "This modpack names no Minecraft version");
  v["game_versions"] = {"1.21.1"};
  v["files"] = nlohmann::json::array();
  EXPECT_EQ(fails_with("nofile", {v}), "This modpack has no .mrpack file");
  v["files"] = {fake.host_file("P.MRPACK", "x")};
  EXPECT_EQ(fails_with("upper", {v}), "This modpack has no .mrpack file");
  v["files"] = {fake.host_file("a.zip", "zip", false), fake.host_file("p.mrpack", "pack bytes", false)};
  EXPECT_EQ(fails_with("first", {v}), "This modpack has no .mrpack file");  // the first file is the one taken
  auto tampered = fake.host_file("t.mrpack", "pack");
  // The hosted body "pack" is 4 bytes, so listing 5 makes the size check fail, and the cache must
  // still be empty afterwards.
  tampered["size"] = 5;
  v["files"] = {tampered};
  EXPECT_EQ(fails_with("tampered", {v}), "t.mrpack is 4 bytes, but the catalogue lists 5");
  EXPECT_TRUE(names_in(files::cache_dir(data.path())).empty());

  const std::string missing = error_of(fetch_modpack_file(catalogue, pool, "nobody", data.path(), *progress));
  EXPECT_TRUE(missing.starts_with("HTTP status client error (404")) << missing;
  Catalogue closed{catalogue.client, testing::closed_base()};
  const std::string refused = error_of(fetch_modpack_file(closed, pool, "p", data.path(), *progress));
  EXPECT_TRUE(refused.starts_with("GET " + closed.base + "/project/p/version: ")) << refused;
}

// ---- every catalogue fetch ----

// Each document the catalogue serves and the pack file itself are fetched
// like every document: a stall or a 503 once is made good by the next
// request, and one that fails every time names its address.
TEST_F(ModrinthInstall, EveryCatalogueFetchIsTriedAgainAndNamesItsAddress) {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.request_timeout = std::chrono::seconds(60);
  // A stalled reply is given up after one second, well before the 60 second request limit, which
  // keeps the stall cases short.
  options.stall_limit = std::chrono::seconds(1);
  const Catalogue stalling{http::http_client(options), fake.api()};
  auto mod = fake_version("MOD-1", "MOD", "release", {"1.21.1"});
  mod["files"] = {fake.host_file("mod.jar", "mod bytes")};
  mod["dependencies"] = {test::fake_dependency("LIB")};
  auto lib = fake_version("LIB-1", "LIB", "release", {"1.21.1"});
  lib["files"] = {fake.host_file("lib.jar", "lib bytes")};
  auto pack = fake_version("PACK-1", "pack", "release", {"1.21.1"});
  pack["files"] = {fake.host_file("pack.mrpack", "pack bytes")};
  // Each fetch on a route of its own, so a fault meets it alone.
  const auto lists = [](const nlohmann::json& v) { return test::Reply::text(nlohmann::json::array({v}).dump()); };
  fake.http().route("GET", "/v2/project/mod/version", lists(mod));
  fake.http().route("GET", "/v2/project/LIB/version", lists(lib));
  fake.http().route("GET", "/v2/version/MOD-1", test::Reply::text(mod.dump()));
  fake.http().route("GET", "/v2/project/pack/version", lists(pack));
  fake.http().route("GET", "/files/pack.mrpack", test::Reply::text("pack bytes"));

  const auto resolve = [&](std::string wanted) {
    return error_of(resolve_required_versions(stalling, {std::move(wanted)}, instance::ContentKind::mod, "1.21.1", {}));
  };
  const auto modpack = [&] { return error_of(fetch_modpack_file(stalling, pool, "pack", data.path(), *progress)); };
  struct Case {
    std::string what;
    std::string path;
    std::function<std::string()> fetch;  // "no error" when it went through
  };
  // Each case pairs the path that gets the fault with an operation that requests it on the way,
  // while the other routes keep answering normally. The fetch for LIB therefore starts from mod,
  // which depends on it.
  const std::vector<Case> cases = {
      {"the project's versions", "/v2/project/mod/version", [&] { return resolve("mod"); }},
      {"a dependency's versions", "/v2/project/LIB/version", [&] { return resolve("mod"); }},
      {"a pinned version", "/v2/version/MOD-1", [&] { return resolve("version:MOD-1"); }},
      {"a modpack's versions", "/v2/project/pack/version", modpack},
      {"the .mrpack file", "/files/pack.mrpack", modpack},
  };
  const auto requests_to = [&](const std::string& path) {
    std::size_t n = 0;
    for (const auto& line : fake.request_lines())
      if (line.starts_with("GET " + path)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // first(1) limits the fault to one request. Two requests are then expected: the one that met
    // the fault and the one that succeeded.
    for (auto once : {test::Fault::stall(0).first(1), test::Fault::status(503).first(1)}) {
      fake.clear_requests();
      fake.http().fault("GET", c.path, std::move(once));
      EXPECT_EQ(c.fetch(), "no error");
      EXPECT_EQ(requests_to(c.path), 2u);
    }
    // Without first the fault meets every attempt, so the retries run out and the call fails.
    for (auto always : {test::Fault::stall(0), test::Fault::status(503)}) {
      fake.http().fault("GET", c.path, std::move(always));
      const std::string error = c.fetch();
      // Cleared before the next fetch, since a fault left here would break later cases that share
      // the route: the second case needs mod's list, which the first one faults.
      fake.http().clear_fault("GET", c.path);
      EXPECT_NE(error.find(fake.http().url(c.path)), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace tw::modrinth
