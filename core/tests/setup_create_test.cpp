// Making new instances and switching their loader against local fakes of
// the game, Fabric, Java, the catalogue and the pack format's download hosts.

#include "setup/create.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "java/download.hpp"
#include "modrinth/client.hpp"
#include "record/record.hpp"
#include "setup/fabric_loader.hpp"
#include "setup/modpack_install.hpp"
#include "setup/share_install.hpp"
#include "support/creation_fakes.hpp"
#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/run_awaitable.hpp"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

// Runs the task to its end and gives the text of its error, or "no error" when it succeeds. The
// result of a successful task is dropped, so tests that need it call run_awaitable themselves.
template <class T>
std::string error_of(asio::awaitable<T> aw) {
  try {
    test::run_awaitable(std::move(aw));
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

// Gives the plain names directly inside a folder. A folder that does not exist gives an empty set,
// because the error code keeps the iterator's constructor from throwing, so a missing mods folder
// and an empty one compare equal.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// Holds the fakes and folders of one test. Members are initialised in the order of declaration and
// several use earlier ones: xdg needs home, client_jar needs scratch, and jars needs client_jar.
// Destruction runs the other way, so the thread pool is gone before the fake servers and the
// folders are.
struct Creation : ::testing::Test, test::PackHosts {
  test::TempDir data;
  test::TempDir scratch;
  test::TempDir home;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  test::FakeHttpServer server;
  test::FakeModrinth catalogue;
  asio::thread_pool pool{4};
  http::HttpClient client = http::http_client(client_options());
  std::shared_ptr<report::JobProgress> progress = std::make_shared<report::JobProgress>();
  fs::path client_jar = scratch / "tarnwick-client-1.21.1.jar";
  std::vector<client::ClientJar> jars{{"1.21.1", client_jar}};

  // Serves what a plain 1.21.1 install asks for: the game, a Java 21 and Fabric API as the only
  // project in the catalogue. The client jar is written to the path that jars already names.
  Creation() {
    test::serve_minecraft_1_21_1(server);
    test::serve_java_21(server, scratch.path());
    test::add_fabric_mod(catalogue, "P7dR8mSH", "fabric-api");
    test::JarBuilder("tarnwick", "1.0").write(client_jar);
  }

  // Points every endpoint at a fake of the fixture. The result holds a bare pointer to the pool,
  // so it must not outlive the fixture.
  version::InstallServices services() {
    version::InstallServices s;
    s.endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
    s.endpoints.fabric_meta = server.url("/v2");
    s.endpoints.adoptium = server.base_url();
    s.endpoints.modrinth = catalogue.api();
    s.blocking = &pool;
    // Comes after the endpoints because it reads the Adoptium address set above.
    s.java = java::java_source(pool, {.adoptium = s.endpoints.adoptium});
    s.client = client;
    return s;
  }

  // Sets 1.21.1 for every source, which is the version the fakes serve. Settings a test does not
  // name keep the defaults of the request.
  static NewInstanceRequest request(NewInstanceSource source, std::string name) {
    NewInstanceRequest r;
    r.source = std::move(source);
    r.name = std::move(name);
    r.minecraft = "1.21.1";
    return r;
  }

  fs::path folder_of(const std::string& id) const { return files::instance_dir(data.path(), id); }
  // Empty while no instance was ever made, whether or not the folder around them exists, so tests
  // can compare it with an empty set after a refused build.
  std::set<std::string> instance_folders() const { return names_in(files::instances_dir(data.path())); }

  // The entries are paths inside the archive, given in full with their overrides or
  // client-overrides folder. Packs of one test need different names, as they share the scratch
  // folder.
  fs::path write_pack(const std::string& name, const nlohmann::json& index,
                      const std::vector<std::pair<std::string, std::string>>& entries = {}) {
    const fs::path file = scratch / name;
    test::write_pack_file(file, index, entries);
    return file;
  }
};

// Builds one instance from each source and compares the mods, the report and the stored record. A
// pack brings its own mods and gets nothing added. Without a client jar for the game version,
// Fabric API is not added either.
TEST_F(Creation, TheLauncherClientAndFabricApiGoIntoEverySourceButAPack) {
  const fs::path empty_mods = scratch / "empty-mods";
  fs::create_directories(empty_mods);
  const fs::path pack = write_pack("bare.mrpack", test::pack_index(nlohmann::json::array()));
  const std::set<std::string> both{"tarnwick-client-1.21.1.jar", "fabric-api-1.0.jar"};
  // The catalogue knows Fabric API alone, so each project of the preset ends up in the list of
  // skipped ones, in the preset's order.
  const std::vector<std::string> preset(std::begin(kOptimizedProjects), std::end(kOptimizedProjects));
  struct Case {
    std::string name;
    NewInstanceSource source;
    std::vector<client::ClientJar> jars;
    std::set<std::string> mods;
    std::string preset_word;
    std::vector<std::string> skipped;
  };
  // The last row has a client jar, but for 1.20.4 and not for the requested 1.21.1, so it has to
  // end like the row with no jar.
  const std::vector<Case> cases{
      {"Blank", Blank{}, jars, both, "blank", {}},
      {"Optimized", Optimized{}, jars, both, "optimized", preset},  // the catalogue has none of the five
      {"Folder", ModsFolder{empty_mods}, jars, both, "import", {}},
      {"Pack", Modpack{pack}, jars, {}, "import", {}},
      {"No Client", Blank{}, {}, {}, "blank", {}},
      {"Other Client", Blank{}, {{"1.20.4", client_jar}}, {}, "blank", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstanceCreated created =
        test::run_awaitable(create_instance_task(request(c.source, c.name), c.jars, data.path(), services(), progress));
    const fs::path folder = folder_of(created.instance_id);
    EXPECT_EQ(names_in(folder / "mods"), c.mods);
    EXPECT_EQ(created.report.skipped, c.skipped);
    EXPECT_TRUE(created.report.unmatched_files.empty());
    const auto meta = instance::read_instance_meta(folder);
    EXPECT_EQ(meta.name, c.name);
    EXPECT_EQ(meta.preset, c.preset_word);
    // Finished: the next start's sweep must not take it for a killed build.
    EXPECT_FALSE(fs::exists(folder / files::kUnfinishedMarker));
    // The stored content must agree with the disk in both directions: an entry when the jar was
    // added, and none when it was not.
    EXPECT_EQ(meta.content.contains("mods/fabric-api-1.0.jar"), c.mods.contains("fabric-api-1.0.jar"));
  }
  // All cases share one data folder, so this shows that each build made a folder of its own and
  // none replaced an earlier one.
  EXPECT_EQ(instance_folders().size(), cases.size());
}

// Each pack fails at a different step, and after each one there must be no instance folder. The
// data folder is shared by the cases, so whatever a failed build left behind would show in the
// next one too.
TEST_F(Creation, BadPacksLeaveNoInstance) {
  const std::string jar = "jar bytes";
  auto unsafe = hosted("../escape.jar", jar, "/c/escape.jar");
  auto no_hash = hosted("mods/nohash.jar", jar, "/c/nohash.jar");
  no_hash["hashes"] = nlohmann::json::object();
  auto wrong_host = hosted("mods/elsewhere.jar", jar, "/c/elsewhere.jar");
  // The first host merely begins with the name of an allowed one, and the second carries a port of
  // its own. Neither may count as allowed, so no usable download is left.
  wrong_host["downloads"] = {"https://cdn.modrinth.com.example/c/elsewhere.jar", "https://gitlab.com:8443/x"};
  auto tampered = hosted("mods/tampered.jar", jar, "/c/tampered.jar");
  // Replaces the reply set up for this path, so the bytes served no longer match the hash in the
  // index.
  hosts.route("GET", "/c/tampered.jar", test::Reply::text("other bytes"));
  const auto good = hosted("mods/good.jar", jar, "/c/good.jar");
  // A pack may declare more than the disk holds; the size check would fail
  // the file only after the disk had filled.
  auto huge = hosted("mods/huge.jar", jar, "/c/huge.jar");
  // 2^62 bytes divided by 2^30 is 2^32, the 4294967296.0 GB in the expected text. The free space
  // that follows depends on the machine, which is why the errors are compared by their beginning.
  huge["fileSize"] = 1ull << 62;
  struct Case {
    nlohmann::json index;
    std::string error;  // a prefix of the build's error
    bool game_installed;
  };
  // The first two packs are refused by their dependencies alone, before anything of the game is
  // fetched. The others pass that check, so the game is installed before their files are looked
  // at. The last row leaves its error text open.
  const Case cases[] = {
      {test::pack_index({good}, {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}, {"forge", "52"}}),
       "only Fabric modpacks are supported (this pack needs fabric-loader, forge, minecraft)", false},
      {test::pack_index({good}, {{"forge", "52"}}), "the modpack does not name a Minecraft version", false},
      {test::pack_index({good, wrong_host}), "mods/elsewhere.jar has no download from an allowed host", true},
      {test::pack_index({good, no_hash}), "mods/nohash.jar has no hash", true},
      {test::pack_index({good, unsafe}), "unsafe path in modpack: ../escape.jar", true},
      {test::pack_index({good, huge}), "This modpack's files need 4294967296.0 GB, but only ", true},
      {test::pack_index({good, tampered}), "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Both fakes live as long as the test, so their lists have to be emptied for the checks below
    // to speak of this case alone.
    hosts.clear_requests();
    server.clear_requests();
    const fs::path pack = write_pack("bad-" + std::to_string(n++) + ".mrpack", c.index, {{"overrides/config/a.txt", "a"}});
    const std::string error =
        error_of(build_new_instance(request(Modpack{pack}, "Bad"), data.path(), services(), progress));
    // Asks whether the error begins with the expected text. For the empty text of the tampered
    // pack this is always true, so the next line is what makes sure that the build failed.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error, "no error");
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
    // From inside an instance folder, ../escape.jar would land here, beside the instances.
    EXPECT_FALSE(fs::exists(files::instances_dir(data.path()) / "escape.jar"));
    EXPECT_EQ(!server.requests().empty(), c.game_installed);
    // Nothing downloads until every file of the pack has passed.
    if (!c.error.empty()) {
      EXPECT_TRUE(hosts.requests().empty());
    }
  }
  // The shared game files the failed builds installed stay.
  EXPECT_TRUE(fs::exists(data / "versions" / "1.21.1"));
}

// An override meeting a file the index lists (below it, or a file where the
// listed file's folder goes) would fail only after every download with the
// system's bare "Not a directory" or "Is a directory": refused first.
TEST_F(Creation, AnOverrideThatMeetsAListedFileIsRefusedBeforeAnyDownload) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> overrides;
    std::string error;
  };
  // The named path is the one that cannot be placed. In the second case that is the listed jar,
  // because the override puts a file where its folder has to go. Backslashes in an entry name
  // count as separators, and the error shows them as slashes.
  const Case cases[] = {
      {{{"overrides/mods/a.jar/readme.txt", "r"}}, "unsafe path in modpack: mods/a.jar/readme.txt"},
      {{{"overrides/mods", "a file"}}, "unsafe path in modpack: mods/a.jar"},
      {{{"overrides\\mods\\a.jar\\x", "x"}}, "unsafe path in modpack: mods/a.jar/x"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    hosts.clear_requests();
    const fs::path pack = write_pack("meet-" + std::to_string(n++) + ".mrpack",
                                     test::pack_index({hosted("mods/a.jar", "mod a", "/m/a.jar")}), c.overrides);
    EXPECT_EQ(error_of(build_new_instance(request(Modpack{pack}, "Meet"), data.path(), services(), progress)), c.error);
    // The listed jar is available from the fake host, so an empty list means the clash was found
    // before the downloads began.
    EXPECT_TRUE(hosts.requests().empty());
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
  }
}

// The overrides the launcher leaves out (its own files, names of its
// temporaries' form) are named in the report, not passed over in silence.
TEST_F(Creation, OverridesLeftOutAreReported) {
  // Only options.txt is an ordinary file. The others are the launcher's two own files, one of them
  // under client-overrides, something below a folder named like its client jar, and a name of its
  // temporaries' form.
  const fs::path pack = write_pack("owned.mrpack", test::pack_index(nlohmann::json::array()),
                                   {{"overrides/options.txt", "o"},
                                    {"overrides/tarnwick.json", "{}"},
                                    {"overrides/mods/Tarnwick-Client-0.0.1.jar/readme.txt", "r"},
                                    {"overrides/config/.c.json.30002.part", "t"},
                                    {"client-overrides/instance.json", "{}"}});
  const BuiltInstance built =
      test::run_awaitable(build_new_instance(request(Modpack{pack}, "Owned"), data.path(), services(), progress));
  // The paths are relative to the instance, without the overrides folder, and follow the order of
  // the archive.
  EXPECT_EQ(built.report.skipped,
            (std::vector<std::string>{"tarnwick.json", "mods/Tarnwick-Client-0.0.1.jar/readme.txt",
                                      "config/.c.json.30002.part", "instance.json"}));
  const fs::path folder = folder_of(built.meta.id);
  EXPECT_EQ(test::read_file(folder / "options.txt"), "o");
  // Not even the folder may be there, since a folder with the name of the client jar would stand
  // where the jar itself goes.
  EXPECT_FALSE(fs::exists(folder / "mods" / "Tarnwick-Client-0.0.1.jar"));
  EXPECT_FALSE(fs::exists(folder / "config" / ".c.json.30002.part"));
}

// A name with nothing left under the labels' rule makes no instance.
TEST_F(Creation, ANameBlankUnderTheLabelsRuleIsRefused) {
  // Besides empty and white text these are direction marks (U+202E and U+2066) and control
  // characters (0x01 and U+0085, written as c2 85). They show nothing on screen, so a name made of
  // them counts as blank.
  for (const std::string name : {"", " \t", "\u202e\u2066", "\x01\xc2\x85"}) {
    EXPECT_EQ(error_of(build_new_instance(request(Blank{}, name), data.path(), services(), progress)),
              "Give the instance a name.");
  }
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
}

// A pack is read once for its build: a new download saved over its file
// while the build runs (the old one renamed away, as a browser finishes a
// download) changes nothing of what the build installs, which is the pack
// whose index it read, overrides and all.
TEST_F(Creation, APackFileSavedOverDuringTheBuildChangesNothingOfIt) {
  // The two packs differ in their override and in whether they list a jar, so a build that mixed
  // them would show in the checks at the end.
  const fs::path pack = write_pack("pack.mrpack", test::pack_index({hosted("mods/a.jar", "mod a", "/d/a.jar")}),
                                   {{"overrides/options.txt", "first pack"}});
  const fs::path second = scratch / "second.mrpack";
  test::write_pack_file(second, test::pack_index(nlohmann::json::array()), {{"overrides/options.txt", "second pack"}});
  // The listed file is served only after its pack was saved over.
  hosts.route("GET", "/d/a.jar", [&](const test::RecordedRequest&) {
    // The rename happens inside the reply, after the index was read and before the overrides are
    // unpacked. It gives the path a new file, so a build that opened the path again would find the
    // second pack.
    fs::rename(second, pack);
    return test::Reply::text("mod a");
  });
  const BuiltInstance built =
      test::run_awaitable(build_new_instance(request(Modpack{pack}, "Once"), data.path(), services(), progress));
  const fs::path folder = folder_of(built.meta.id);
  EXPECT_EQ(test::read_file(folder / "mods" / "a.jar"), "mod a");
  // The override is what a second opening of the path would change, as the jar's address was
  // already known from the index.
  EXPECT_EQ(test::read_file(folder / "options.txt"), "first pack");
  EXPECT_FALSE(fs::exists(second));  // the second pack is at the path now
}

// ---- the catalogue's modpacks ----

TEST_F(Creation, ACatalogueModpackIsBuiltFromItsFileAndTheFileRemoved) {
  const fs::path pack = write_pack("cool.mrpack", test::pack_index({hosted("mods/m.jar", "pack mod", "/d/m.jar")}),
                                   {{"overrides/options.txt", "pack options"}});
  // The catalogue needs both the project and a version whose file is the pack itself. The
  // installer first fetches that file and then builds from it.
  catalogue.add_project(test::fake_project("PACK", "cool-pack", "modpack", "Cool Pack"));
  auto v = test::fake_version("PACK-1", "PACK", "release", {"1.21.1"});
  v["files"] = {catalogue.host_file("cool-pack-1.mrpack", test::read_file(pack))};
  catalogue.add_version(v);

  const std::string title = std::string(47, 'a') + "éé and more";  // 60 characters
  const InstanceCreated created = test::run_awaitable(install_modpack_task(
      modrinth::Catalogue{client, catalogue.api()}, "PACK", title, 6144, data.path(), services(), progress));
  EXPECT_EQ(record::write_json(created),
            R"({"instance_id":")" + created.instance_id + R"(","report":{"skipped":[],"unmatched_files":[]}})");
  const fs::path folder = folder_of(created.instance_id);
  const auto meta = instance::read_instance_meta(folder);
  // The name is cut to 48 characters, counted as characters and not as bytes. The 47 letters and
  // one é make 49 bytes, so a cut at 48 bytes would have split the é.
  EXPECT_EQ(meta.name, std::string(47, 'a') + "é");
  EXPECT_EQ(meta.memory_mb, 6144u);
  // The game version comes from the pack, since the call names none.
  EXPECT_EQ(meta.minecraft, "1.21.1");
  EXPECT_EQ(meta.preset, "import");
  EXPECT_EQ(names_in(folder / "mods"), std::set<std::string>{"m.jar"});  // exactly the pack's own mods
  EXPECT_EQ(test::read_file(folder / "options.txt"), "pack options");
  // The downloaded pack is only needed for the build. The check throws if the cache folder is
  // missing, so the folder itself has to stay.
  EXPECT_TRUE(fs::is_empty(files::cache_dir(data.path())));
}

// A pack never places a name of the launcher's temporaries' form, neither
// as a download of its index nor as an override, at any depth: the next
// start's sweep would take the file for one a killed run left. A name that
// only looks near it comes.
TEST_F(Creation, APackPlacesNoNameOfTheLaunchersTemporaries) {
  // The names vary in the part between the file name and .part, in their depth, and in whether the
  // file or a folder above it has the form.
  const std::vector<std::string> temporaries = {
      "mods/.x.jar.30002.part",
      "mods/.y.jar.tw0123456789abcdef-0.part",
      "resourcepacks/.p.zip.7-1.part",
      "config/deep/.c.json.30002.part",
      ".options.txt.30002.part",
      "shaderpacks/.s.zip.30002.part/shaders/a.fsh",
  };
  // These miss the form by one detail each: no leading dot, something after .part, or a letter
  // directly behind the number.
  const std::vector<std::string> near = {"mods/x.jar.30002.part", "mods/.x.jar.30002.part.txt",
                                         "config/.c.json.30002x.part"};
  nlohmann::json files = nlohmann::json::array();
  std::vector<std::pair<std::string, std::string>> entries;
  int n = 0;
  for (const auto& path : temporaries) {
    // Every such name is tried in three ways: as a download of the index, as an override at the
    // same path, and below a folder whose own name merely ends in .z.
    files.push_back(hosted(path, "download " + path, "/d/" + std::to_string(n++)));
    entries.emplace_back("overrides/" + path, "override " + path);
    entries.emplace_back("client-overrides/" + path + ".z/" + path, "deep " + path);
  }
  for (const auto& path : near) entries.emplace_back("overrides/" + path, "near " + path);
  const fs::path pack = write_pack("odd.mrpack", test::pack_index(files), entries);
  const BuiltInstance built =
      test::run_awaitable(build_new_instance(request(Modpack{pack}, "Odd"), data.path(), services(), progress));
  const fs::path folder = folder_of(built.meta.id);
  for (const auto& path : temporaries) {
    // Nothing of the temporary's name, a folder neither, and nothing below it.
    fs::path p = folder;
    // Walks down to the first step that has the form itself. For the shader pack this is the
    // folder .s.zip.30002.part, which must be missing as a whole and not just the file below it.
    for (const auto& step : fs::path(path)) {
      p /= step;
      if (step.native().starts_with(".") && step.native().ends_with(".part")) break;
    }
    // symlink_status does not follow links, so a link that leads nowhere would count as something
    // placed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    // Nothing below this folder may be placed, so the folder must not be left behind empty either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / fs::path(path + ".z")))) << path;
  }
  for (const auto& path : near) EXPECT_EQ(test::read_file(folder / path), "near " + path);
}

TEST_F(Creation, ACatalogueModpackTheBuilderRefusesLeavesNeitherInstanceNorFile) {
  const fs::path pack =
      write_pack("forge.mrpack", test::pack_index(nlohmann::json::array(), {{"minecraft", "1.21.1"}, {"forge", "52"}}));
  auto v = test::fake_version("F-1", "FORGE", "release", {"1.21.1"});
  v["files"] = {catalogue.host_file("forge.mrpack", test::read_file(pack))};
  catalogue.add_version(v);
  // The refusal comes after the pack was downloaded, as its dependencies stand inside it. The
  // error lists them in order of their names.
  EXPECT_EQ(error_of(install_modpack_task(modrinth::Catalogue{client, catalogue.api()}, "FORGE", "Forge", 1,
                                          data.path(), services(), progress)),
            "only Fabric modpacks are supported (this pack needs forge, minecraft)");
  // The downloaded file has to go on this path too, and not just after a successful build.
  EXPECT_TRUE(fs::is_empty(files::cache_dir(data.path())));
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
}

// ---- the loader ----

TEST(FabricLoaderVersion, OnlyTheCharactersOfFabricsOwnVersionsPass) {
  // Letters, digits, dots, hyphens, plus signs and underscores pass. The version becomes part of a
  // request address, so nothing that could change the path may.
  for (const std::string v : {"0.16.9", "0.17.0-beta", "0.15.11+build.1", "A_z-0.9"})
    EXPECT_TRUE(is_loader_version(v)) << v;
  // The last entry gives its length because a plain literal would end at the zero byte and leave
  // just "0", which does not test the zero byte at all.
  const std::vector<std::string> refused{"",       "0.16 9", "0.16/9",           "../0.16",
                                         "0.16\\9", "0.16:9", "0.16.\xC3\xA9", std::string("0\0", 2)};
  for (const auto& v : refused) EXPECT_FALSE(is_loader_version(v)) << v;
}

TEST_F(Creation, ALoaderSwitchTakesTheAskedVersionAndAFailedOneChangesNothing) {
  // No client jar is passed, so the instance holds no mods and the test concerns the loader alone.
  const InstanceCreated created =
      test::run_awaitable(create_instance_task(request(Blank{}, "Switch"), {}, data.path(), services(), progress));
  const fs::path folder = folder_of(created.instance_id);
  instance::RecordLocks locks;

  // Not the stable pick: the asked version, unstable as it is.
  server.route("GET", "/v2/versions/loader/1.21.1/0.17.0-beta/profile/json",
               test::Reply::text(R"({"id":"fabric-loader-0.17.0-beta-1.21.1","mainClass":"Knot","libraries":[]})"));
  // The switch goes through the same locks in each call. The reply above has to be set before it,
  // since the profile of this version is not among those the fixture serves.
  const FabricLoaderResult result = test::run_awaitable(
      switch_fabric_loader(services(), data.path(), locks, created.instance_id, "0.17.0-beta", progress));
  EXPECT_EQ(record::write_json(result), R"({"fabric_loader":"0.17.0-beta","instance_id":"switch"})");
  // The version stands in two files, the record and the launch description, and they must not
  // disagree after a switch.
  EXPECT_EQ(instance::read_instance_meta(folder).fabric_loader, "0.17.0-beta");
  EXPECT_EQ(instance::read_instance_spec(folder).fabric_loader, "0.17.0-beta");

  // Taken after the switch that worked, so the failed ones have to leave 0.17.0-beta in place,
  // byte for byte.
  const std::string record_before = test::read_file(folder / "tarnwick.json");
  const std::string spec_before = test::read_file(folder / "instance.json");
  server.clear_requests();
  EXPECT_EQ(error_of(switch_fabric_loader(services(), data.path(), locks, created.instance_id, "0.16 9", progress)),
            "0.16 9 is not a Fabric Loader version");
  // The escape character is turned into visible text in the message, so a version cannot send
  // control sequences to a terminal that prints the error.
  EXPECT_EQ(error_of(switch_fabric_loader(services(), data.path(), locks, created.instance_id, "0.16\x1b[2J", progress)),
            "0.16\\x1b[2J is not a Fabric Loader version");
  // A version of the wrong form is refused before the network is touched. The next one has the
  // right form, so only the server can tell that it does not exist.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NE(error_of(switch_fabric_loader(services(), data.path(), locks, created.instance_id, "0.1.0", progress)),
            "no error");  // Fabric meta does not know it
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), record_before);
  EXPECT_EQ(test::read_file(folder / "instance.json"), spec_before);

  // An unknown instance fails while its record is read. The end of the message comes from the
  // system, so only the beginning is compared.
  const std::string ghost = error_of(switch_fabric_loader(services(), data.path(), locks, "ghost", "0.16.9", progress));
  EXPECT_EQ(ghost.rfind("no tarnwick.json in " + folder_of("ghost").string() + ": ", 0), 0u) << ghost;
}

// A friend's modpack share against the same fakes, with a mod and a pack of
// the catalogue beside Fabric API.
struct ModpackShareInstall : Creation {
  instance::RecordLocks locks;

  // Runs after the constructor of Creation, so Fabric API is already in the catalogue and these
  // two projects are added beside it.
  ModpackShareInstall() {
    add("AANobbMI", "sodium", "mod", "sodium.jar", test::JarBuilder("sodium", "1").bytes());
    add("FaithVer", "faithful", "resourcepack", "Faithful.zip", "pack bytes");
  }

  // A project with one 1.21.1 build whose version id is `id`.
  void add(const std::string& id, const std::string& slug, const std::string& type, const std::string& file,
           std::string bytes) {
    catalogue.add_project(test::fake_project(slug + "-id", slug, type, slug));
    // A mod is listed for the fabric loader and any other type for minecraft, which decides
    // whether the version fits when it is looked up.
    auto v = test::fake_version(id, slug + "-id", "release", {"1.21.1"}, {type == "mod" ? "fabric" : "minecraft"});
    v["files"] = {catalogue.host_file(file, std::move(bytes))};
    catalogue.add_version(v);
  }

  // Takes the whole path of a share: the JSON is read, made into a request with the memory and the
  // matching client jar, and then installed.
  ShareInstalled install(const nlohmann::json& share, std::uint32_t memory_mb) {
    return test::run_awaitable(install_modpack_share(modpack_share_of(online::read_share(share), memory_mb, jars),
                                                     modrinth::Catalogue{client, catalogue.api()}, data.path(), locks,
                                                     services(), progress));
  }
};

TEST_F(ModpackShareInstall, TheNewInstanceGetsFabricApiTheClientTheModsAndThePacks) {
  // Each entry tests one outcome. AANobbMI and FaithVer exist, while GoneGone and NoPack00 look
  // like version ids but are unknown to the catalogue. Short12 has seven characters instead of
  // eight, and the last mod names no version at all.
  const nlohmann::json share = nlohmann::json::parse(R"({"kind":"modpack","title":"Ann's Pack","id":"s1",
    "payload":{"minecraft":"1.21.1","loader":"fabric","loaderVersion":"0.15.0",
      "mods":[{"project":"sodium","version":"AANobbMI"},{"project":"gone","version":"GoneGone"},
              {"project":"dropped","version":"Short12"},{"project":"only-project"}],
      "packs":[{"project":"faithful","version":"FaithVer"},{"version":"NoPack00"}]}})");
  const ShareInstalled done = install(share, 3072);
  const std::string id = done.instance_id;
  // Unknown mods are listed in the report of the build and unknown packs in the list beside it.
  // The two entries without a usable version id appear in neither.
  EXPECT_EQ(record::write_json(done), R"({"instance_id":")" + id +
                                          R"(","report":{"skipped":["version:GoneGone"],"unmatched_files":[]},)"
                                          R"("skipped":["version:NoPack00"]})");
  const fs::path folder = folder_of(id);
  for (const char* file : {"mods/fabric-api-1.0.jar", "mods/sodium.jar", "mods/tarnwick-client-1.21.1.jar",
                           "resourcepacks/Faithful.zip"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "Ann's Pack");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");  // the sender's loader is not used
  EXPECT_EQ(meta.memory_mb, 3072u);
  std::vector<std::string> versions;
  // The launcher's own jar is in the mods folder but has no catalogue version, so just three
  // versions are expected. They are sorted because the content is ordered by path and not by
  // version.
  for (const auto& [key, ref] : meta.content) versions.push_back(ref.version_id);
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"AANobbMI", "FaithVer", "P7dR8mSH-1"}));
}

TEST_F(ModpackShareInstall, TheSharesTitleNamesTheInstanceWithoutControlCharacters) {
  // Escape, bell, line break and U+009B (c2 9b) are dropped together with the space at the end.
  // The printable rest of the sequence stays, and the line break does not become a space, which
  // gives Ann]0;x'sPack.
  const nlohmann::json share = {{"kind", "modpack"},
                                {"title", "Ann\x1b]0;x\x07's\nPack\xc2\x9b "},
                                {"id", "s2"},
                                {"payload", {{"minecraft", "1.21.1"}, {"mods", nlohmann::json::array()}}}};
  const ShareInstalled done = install(share, 3072);
  EXPECT_EQ(instance::read_instance_meta(folder_of(done.instance_id)).name, "Ann]0;x'sPack");
}

TEST_F(ModpackShareInstall, AShareWithoutAGameVersionIsRefusedBeforeAnyRequest) {
  // The version may be missing with the whole payload, be a number instead of text, or be missing
  // from a payload that holds other things. All three end in the same message.
  for (const char* share : {R"({"kind":"modpack"})", R"({"kind":"modpack","payload":{"minecraft":21}})",
                            R"({"kind":"modpack","payload":{"mods":[{"version":"AANobbMI"}]}})"}) {
    EXPECT_EQ(test::thrown_error([&] { modpack_share_of(online::read_share(nlohmann::json::parse(share)), 4096, jars); })
                  .text(),
              "This modpack names no Minecraft version.")
        << share;
  }
  // The client of the share's own version, when the launcher has one.
  const ModpackShare other = modpack_share_of(
      online::read_share(nlohmann::json::parse(R"({"kind":"modpack","payload":{"minecraft":"1.20.1"}})")), 4096, jars);
  // The fixture has a client for 1.21.1 only. For a share of 1.20.1 the jar stays empty, which is
  // no error.
  EXPECT_FALSE(other.client_jar);
  EXPECT_EQ(modpack_share_of(online::read_share(nlohmann::json::parse(
                                 R"({"kind":"modpack","title":"T","payload":{"minecraft":"1.21.1"}})")),
                             4096, jars)
                .client_jar,
            client_jar);
  // Making the request out of a share is plain reading. The catalogue is asked only once the
  // install starts.
  EXPECT_TRUE(catalogue.requests().empty());
}

}  // namespace
}  // namespace tw::setup
