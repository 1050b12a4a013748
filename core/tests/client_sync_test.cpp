/*
 * Runs sync_client_mods on temporary game folders and checks what it leaves in `mods`, in the
 * instance record and in the managed list. FakeContent stands in for content management: it logs
 * the calls and makes the same kind of changes to disk and record, so the tests can compare both
 * the calls and their effects. A run clears stale launcher jars, adds Fabric API when the client
 * is on and has a jar, and takes out superseded mods after that. The last tests look at the
 * presence check and the removal step on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "client/sync.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "report/progress.hpp"
#include "support/run_awaitable.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using tw::client::ContentInstaller;
using tw::instance::ContentKind;
using tw::instance::ContentRef;
using tw::instance::InstanceMeta;
using tw::test::run_awaitable;

namespace {

// Made-up project ids that the tests pass in as superseded. Their order in kSuperseded matters:
// removals follow this list, not the order of the managed ids.
constexpr std::string_view kOld = "OldMod01";
constexpr std::string_view kOlder = "OldMod02";
const std::vector<std::string_view> kSuperseded{kOld, kOlder};

// Records every call; installs write a Fabric API jar and its record entry,
// removals delete the file and forget its entries, as content management does.
struct FakeContent : ContentInstaller {
  std::vector<std::string> installs;  // "wanted|kind|switch|stage at call"
  std::vector<std::string> removals;  // "kind|file name"
  // Makes the install throw after it has been logged, so a failed attempt still shows up in
  // `installs`.
  bool install_fails = false;
  // Makes the removal throw after it has been logged but before the file or the record changes.
  bool removal_fails = false;

  asio::awaitable<std::vector<std::string>> install_modrinth_content(
      tw::http::HttpClient, fs::path game_dir, InstanceMeta& meta, std::vector<std::string> wanted,
      std::shared_ptr<tw::report::JobProgress> progress, ContentKind kind, bool switch_on) override {
    std::string joined;
    for (const auto& w : wanted) joined += (joined.empty() ? "" : ",") + w;
    // The stage is read at the moment of the call, which shows that the caller sets it before the
    // install starts and not afterwards.
    installs.push_back(joined + "|" + std::string(tw::record::enum_text(kind)) + "|" + (switch_on ? "on" : "off") + "|" +
                       progress->stage());
    if (install_fails) throw tw::Error("no compatible version of fabric-api");
    // The file and the record entry appear together, so a later presence check would find Fabric
    // API by either route.
    tw::test::write_file(game_dir / "mods" / "fabric-api-0.92.jar", "jar");
    meta.content["mods/fabric-api-0.92.jar"] = ContentRef{std::string(tw::client::kFabricApiProject), "v", "0.92",
                                                          "Fabric API", std::nullopt, ContentKind::mod};
    co_return std::vector<std::string>{"Fabric API"};
  }

  void remove_content_file(const fs::path& game_dir, InstanceMeta& meta, ContentKind kind,
                           std::string_view file_name) override {
    removals.push_back(std::string(tw::record::enum_text(kind)) + "|" + std::string(file_name));
    if (removal_fails) throw tw::Error("remove " + std::string(file_name));
    fs::remove(game_dir / "mods" / file_name);
    std::string key = "mods/" + std::string(file_name);
    // Record keys use the enabled name even when the file is switched off. The ending has 9
    // characters, so "mods/old.jar.disabled" becomes "mods/old.jar", the key under which the entry
    // was stored.
    if (key.ends_with(".disabled")) key.resize(key.size() - 9);
    meta.content.erase(key);
    meta.hash_cache.erase(key);
  }
};

// One client shared by the tests. It is only there to satisfy the signature, since FakeContent
// ignores the client it is given.
const tw::http::HttpClient& client() {
  static const tw::http::HttpClient c = tw::http::http_client();
  return c;
}

// Only the project id differs between entries, because that is what the superseded and Fabric API
// checks go by.
ContentRef ref(std::string_view project) {
  return ContentRef{std::string(project), "v1", "1.0", "A mod", std::nullopt, ContentKind::mod};
}

// Directory iteration has no fixed order, so the names are sorted to compare with a written list.
// It throws if the folder does not exist.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// One row of the table: the state before the run and the state expected after it. Rows use
// designated initializers, so a field left out is empty or false, and an omitted `removals`
// therefore expects that nothing was removed.
struct SyncCase {
  const char* name;
  bool client_on;
  // Whether a bundled client jar exists for the game version. Without one, Fabric API is not added
  // even when the client is on.
  bool jar;
  Names files;  // in `mods` before
  std::vector<std::pair<std::string, std::string_view>> content;  // key, project id
  // Project ids the launcher looks after. A superseded mod is removed only if its id is in here;
  // one the player added stays.
  Names managed;
  bool removal_fails = false;
  // Expected:
  bool changed;
  // True when Fabric API was added or an id left `managed`. Deleting stale launcher jars alone
  // does not count as a change, as the row with the client off shows.
  bool installed;
  Names removals;
  Names files_after;
  Names managed_after;
  Names content_after;  // keys
};

}  // namespace

TEST(ClientSync, PreparesModsFolder) {
  // The row on list order shows the removal rules together. kOld comes first in kSuperseded, so
  // a.jar goes before c.jar although `managed` names kOlder first. b.jar also belongs to kOld but
  // stays, because only the first `mods` entry of an id is taken. The resource pack entry of
  // kOlder is passed over, as it lies outside `mods`.
  const std::vector<SyncCase> cases{
      {.name = "client on, jar, nothing there: Fabric API added",
       .client_on = true, .jar = true, .files = {"sodium.jar"},
       .changed = true, .installed = true,
       .files_after = {"fabric-api-0.92.jar", "sodium.jar"},
       .content_after = {"mods/fabric-api-0.92.jar"}},
      {.name = "stale launcher jars go, look-alikes stay",
       .client_on = true, .jar = true,
       .files = {"tarnwick-client-1.21.8.jar.disabled", "tarnwick-bench.jar", "tarnwick-bench.jar.disabled",
                 "tarnwick-bench.jar.bak", "Tarnwick-client-1.21.8.jar", "tarnwick-client-.jar",
                 "tarnwick-client-1.21.1.jar", "fabric-api-0.90.jar"},
       .changed = false, .installed = false,
       .files_after = {"Tarnwick-client-1.21.8.jar", "fabric-api-0.90.jar", "tarnwick-bench.jar.bak"}},
      {.name = "client off: stale jars still go, no Fabric API",
       .client_on = false, .jar = true, .files = {"tarnwick-client-1.21.8.jar", "sodium.jar"},
       .changed = false, .installed = false, .files_after = {"sodium.jar"}},
      {.name = "client on without a jar for the version: no Fabric API",
       .client_on = true, .jar = false, .files = {"tarnwick-client-1.21.8.jar"},
       .changed = false, .installed = false, .files_after = {}},
      {.name = "Fabric API only switched off counts as present",
       .client_on = true, .jar = true, .files = {"fabric-api-0.90.jar.disabled"},
       .changed = false, .installed = false, .files_after = {"fabric-api-0.90.jar.disabled"}},
      {.name = "Fabric API known to the record in any folder counts as present",
       .client_on = true, .jar = true, .content = {{"resourcepacks/x.zip", tw::client::kFabricApiProject}},
       .changed = false, .installed = false, .files_after = {},
       .content_after = {"resourcepacks/x.zip"}},
      {.name = "superseded id managed without content: only leaves managed",
       .client_on = false, .jar = false, .managed = {"keep", std::string(kOld), std::string(kOld)},
       .changed = true, .installed = false, .files_after = {}, .managed_after = {"keep"}},
      {.name = "superseded mod removed by its plain name",
       .client_on = false, .jar = false, .files = {"old.jar"}, .content = {{"mods/old.jar", kOld}},
       .managed = {std::string(kOld)},
       .changed = true, .installed = false, .removals = {"mod|old.jar"}, .files_after = {}},
      {.name = "switched-off superseded mod found through its .disabled name",
       .client_on = false, .jar = false, .files = {"old.jar.disabled"}, .content = {{"mods/old.jar", kOld}},
       .managed = {std::string(kOld)},
       .changed = true, .installed = false, .removals = {"mod|old.jar.disabled"}, .files_after = {}},
      {.name = "superseded id not managed: its mod stays",
       .client_on = false, .jar = false, .files = {"old.jar"}, .content = {{"mods/old.jar", kOld}},
       .managed = {"other"},
       .changed = false, .installed = false, .files_after = {"old.jar"}, .managed_after = {"other"},
       .content_after = {"mods/old.jar"}},
      {.name = "only the first mods entry of an id, ids in list order",
       .client_on = false, .jar = false, .files = {"a.jar", "b.jar", "c.jar"},
       .content = {{"mods/b.jar", kOld}, {"mods/a.jar", kOld}, {"resourcepacks/0.zip", kOlder},
                   {"mods/c.jar", kOlder}},
       .managed = {std::string(kOlder), std::string(kOld)},
       .changed = true, .installed = false, .removals = {"mod|a.jar", "mod|c.jar"}, .files_after = {"b.jar"},
       .content_after = {"mods/b.jar", "resourcepacks/0.zip"}},
      {.name = "a failed removal is ignored and the id still leaves managed",
       .client_on = false, .jar = false, .files = {"old.jar"}, .content = {{"mods/old.jar", kOld}},
       .managed = {std::string(kOld)}, .removal_fails = true,
       .changed = true, .installed = false, .removals = {"mod|old.jar"}, .files_after = {"old.jar"},
       .content_after = {"mods/old.jar"}},
      {.name = "Fabric API added and superseded mod removed in one run",
       .client_on = true, .jar = true, .files = {"old.jar"}, .content = {{"mods/old.jar", kOld}},
       .managed = {std::string(kOld)},
       .changed = true, .installed = true, .removals = {"mod|old.jar"}, .files_after = {"fabric-api-0.92.jar"},
       .content_after = {"mods/fabric-api-0.92.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::test::TempDir game;
    fs::create_directories(game / "mods");
    // The content does not matter here: these files are judged by name alone.
    for (const auto& f : c.files) tw::test::write_file(game / "mods" / f, "x");
    InstanceMeta meta;
    meta.tarnwick_client = c.client_on;
    for (const auto& [key, project] : c.content) meta.content[key] = ref(project);
    meta.managed = c.managed;
    FakeContent fake;
    fake.removal_fails = c.removal_fails;
    auto progress = std::make_shared<tw::report::JobProgress>();
    std::optional<fs::path> jar;
    // Only whether a path is given counts in this test, so the file it names need not exist.
    if (c.jar) jar = "/res/client/tarnwick-client-1.21.8.jar";

    const bool changed =
        run_awaitable(tw::client::sync_client_mods(client(), game.path(), meta, progress, jar, fake, kSuperseded));

    EXPECT_EQ(changed, c.changed);
    // At most one install is expected, for "fabric-api" as a mod, with the switch off and the
    // stage text already set.
    EXPECT_EQ(fake.installs, c.installed ? Names{"fabric-api|mod|off|Adding Fabric API for Tarnwick Client"}
                                         : Names{});
    EXPECT_EQ(fake.removals, c.removals);
    // Compares the whole folder, so a look-alike deleted by mistake or a stale jar left behind
    // both show up.
    EXPECT_EQ(listing(game / "mods"), c.files_after);
    EXPECT_EQ(meta.managed, c.managed_after);
    Names keys;
    // The keys are compared in the order the map yields them, so the rows list them that way.
    for (const auto& [key, r] : meta.content) keys.push_back(key);
    EXPECT_EQ(keys, c.content_after);
  }
}

// Neither `a` nor `b` exists beforehand, so the missing parents must be created along with `mods`.
// Making the folder is not reported as a change.
TEST(ClientSync, CreatesModsFolder) {
  tw::test::TempDir game;
  InstanceMeta meta;
  meta.tarnwick_client = false;
  FakeContent fake;
  auto progress = std::make_shared<tw::report::JobProgress>();
  EXPECT_FALSE(
      run_awaitable(tw::client::sync_client_mods(client(), game / "a" / "b", meta, progress, std::nullopt, fake)));
  EXPECT_TRUE(fs::is_directory(game / "a" / "b" / "mods"));
}

// An error must stop the run before later steps alter anything: the superseded mod is set up in
// both rows, and it has to survive in `managed` whichever step fails.
TEST(ClientSync, FailuresEndTheRun) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game)> setup;
    bool install_fails;
    std::string error;
    Names files_after;  // of `mods`, when it exists
  };
  // In the first row a plain file occupies the name `mods`, which gives ENOTDIR before an install
  // is tried. In the second the folder is fine and the install itself throws.
  const std::vector<Case> cases{
      {"mods cannot be created", [](const fs::path& g) { tw::test::write_file(g / "mods", "file"); }, false,
       tw::sys_error(ENOTDIR).text(), {}},
      {"an install failure passes unchanged and superseded mods stay",
       [](const fs::path& g) { tw::test::write_file(g / "mods" / "old.jar", "x"); }, true,
       "no compatible version of fabric-api", {"old.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::test::TempDir game;
    c.setup(game.path());
    // tarnwick_client is left at its default. The second row relies on that being on, since
    // otherwise no install would be tried and no error raised.
    InstanceMeta meta;
    meta.content["mods/old.jar"] = ref(kOld);
    meta.managed = {std::string(kOld)};
    FakeContent fake;
    fake.install_fails = c.install_fails;
    auto progress = std::make_shared<tw::report::JobProgress>();
    std::optional<fs::path> jar = "/res/client/tarnwick-client-1.21.8.jar";
    // Stays as it is when nothing is thrown, so a run that wrongly succeeds fails the comparison
    // below with a readable message.
    std::string error = "no error";
    try {
      run_awaitable(tw::client::sync_client_mods(client(), game.path(), meta, progress, jar, fake, kSuperseded));
    } catch (const tw::Error& e) {
      error = e.text();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fake.installs.size(), c.install_fails ? 1u : 0u);
    // Removals come after the install. If they came first, a failed install would leave the player
    // without the old mod and without its replacement's requirement.
    EXPECT_TRUE(fake.removals.empty());
    EXPECT_EQ(meta.managed, Names{std::string(kOld)});
    // In the first row `mods` is a file and listing it would throw, so the listing is compared
    // only where there is a folder.
    if (fs::is_directory(game / "mods")) {
      EXPECT_EQ(listing(game / "mods"), c.files_after);
    }
  }
}

// Only a regular file of a launcher jar's name is the launcher's own. A
// folder of that name (a pack's "mods/tarnwick-client-0.0.1.jar/readme.txt"
// makes one) or a link is someone else's: it stays as it is, with what it
// holds or leads to, and the launch or repair goes on.
TEST(ClientSync, PassesOverWhatIsNotItsOwnFile) {
  tw::test::TempDir game;
  const fs::path mods = game / "mods";
  tw::test::write_file(mods / "tarnwick-client-0.0.1.jar" / "readme.txt", "a pack's");
  tw::test::write_file(game / "elsewhere.jar", "not in mods");
  // One link leads to a real file outside `mods` and the next to a target that does not exist.
  // Both must stay links: following the first could delete the file it leads to, and following the
  // second could fail.
  fs::create_symlink(game / "elsewhere.jar", mods / "tarnwick-client-1.20.1.jar");
  fs::create_directory_symlink(game / "nowhere", mods / "tarnwick-bench.jar");
  tw::test::write_file(mods / "tarnwick-client-1.21.8.jar", "stale");
  tw::test::write_file(mods / "tarnwick-bench.jar.disabled", "stale");
  InstanceMeta meta;
  meta.tarnwick_client = true;
  FakeContent fake;
  auto progress = std::make_shared<tw::report::JobProgress>();
  const std::optional<fs::path> jar = "/res/client/tarnwick-client-1.21.8.jar";
  // The result is true because Fabric API was added, not because of the two stale files that were
  // deleted.
  EXPECT_TRUE(run_awaitable(tw::client::sync_client_mods(client(), game.path(), meta, progress, jar, fake)));
  EXPECT_EQ(fake.installs, Names{"fabric-api|mod|off|Adding Fabric API for Tarnwick Client"});
  // The two stale regular files are gone, while the folder and both links remain beside the new
  // Fabric API jar.
  EXPECT_EQ(listing(mods), (Names{"fabric-api-0.92.jar", "tarnwick-bench.jar", "tarnwick-client-0.0.1.jar",
                                  "tarnwick-client-1.20.1.jar"}));
  EXPECT_EQ(tw::test::read_file(mods / "tarnwick-client-0.0.1.jar" / "readme.txt"), "a pack's");
  EXPECT_TRUE(fs::is_symlink(mods / "tarnwick-client-1.20.1.jar"));
  EXPECT_TRUE(fs::is_symlink(mods / "tarnwick-bench.jar"));
  EXPECT_EQ(tw::test::read_file(game / "elsewhere.jar"), "not in mods");
}

TEST(ClientSync, FabricApiPresence) {
  struct Case {
    const char* name;
    Names files;
    Names folders;
    std::vector<std::pair<std::string, std::string_view>> content;
    bool mods_missing;
    bool expected;
  };
  // A record entry of the Fabric API project is enough, whichever folder its key names and even
  // with no `mods` on disk. Otherwise a name in `mods` must start with "fabric-api-", case
  // included: the bare prefix and a folder count, "fabric-api.jar" does not.
  const std::vector<Case> cases{
      {"nothing", {"sodium.jar"}, {}, {}, false, false},
      {"record entry, file switched off elsewhere", {}, {}, {{"shaderpacks/x.zip", tw::client::kFabricApiProject}},
       false, true},
      {"record entry with no mods folder", {}, {}, {{"mods/f.jar", tw::client::kFabricApiProject}}, true, true},
      {"file by name", {"fabric-api-0.92.jar"}, {}, {}, false, true},
      {"switched-off file", {"fabric-api-0.92.jar.disabled"}, {}, {}, false, true},
      {"bare prefix", {"fabric-api-"}, {}, {}, false, true},
      {"folder by name", {}, {"fabric-api-x"}, {}, false, true},
      {"other spellings", {"fabric-api.jar", "Fabric-api-1.jar", "fabric-api"}, {}, {}, false, false},
      {"other project in the record", {}, {}, {{"mods/f.jar", "AANobbMI"}}, false, false},
      {"no mods folder", {}, {}, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::test::TempDir game;
    // With the folder missing the check must answer from the record alone and not throw.
    if (!c.mods_missing) fs::create_directories(game / "mods");
    for (const auto& f : c.files) tw::test::write_file(game / "mods" / f, "x");
    for (const auto& f : c.folders) fs::create_directories(game / "mods" / f);
    InstanceMeta meta;
    for (const auto& [key, project] : c.content) meta.content[key] = ref(project);
    EXPECT_EQ(tw::client::has_fabric_api(game.path(), meta), c.expected);
  }
}

TEST(ClientSync, NoSupersededProjectsConfigured) {
  // Nothing is configured as superseded, so a managed id is never taken out.
  tw::test::TempDir game;
  tw::test::write_file(game / "mods" / "old.jar", "x");
  InstanceMeta meta;
  meta.content["mods/old.jar"] = ref(kOld);
  meta.managed = {std::string(kOld)};
  FakeContent fake;
  // No list is passed, so the default one applies. The mod is both recorded and managed, which
  // would be enough to remove it if its id were listed.
  EXPECT_FALSE(tw::client::remove_superseded_mods(game.path(), meta, fake));
  EXPECT_TRUE(fake.removals.empty());
  EXPECT_EQ(meta.managed, Names{std::string(kOld)});
}
