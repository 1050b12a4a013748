/*
 * Runs the commands that check for, apply and roll back content updates on one instance, against a
 * fake catalogue that answers by file hash. A check leaves its finds in the app's pending updates
 * under the instance's id, and the update commands take their rows from there, so a check has to
 * come before them. Freezing a project or rolling back mods drops those finds. The tests that need
 * a race hold the catalogue's answer or slow the download, make a second call in that window, and
 * then look at the pending finds or the record on disk.
 */
#include "commands/content/commands.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "content/updates.hpp"
#include "record/json_value.hpp"
#include "support/digest.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using test::fake_version;

// Instance "a" with two mods, one of them disabled, and one shader pack, all on record at their
// first version. Both mods have a newer build at the catalogue; the shader pack has none.
struct ContentUpdates : test::CommandState {
  test::FakeModrinth fake;
  fs::path folder = files::instance_dir(dir.path(), "a");
  // The catalogue's answer to the mods' update question: the SHA-1 of an installed file's bytes
  // mapped to its newer version. The handlers read it when a request comes, so what the
  // constructor adds after this line counts.
  nlohmann::json mods_reply = nlohmann::json::object();

  ContentUpdates() {
    start({.web = test::web_client()});
    app->endpoints.modrinth = fake.api();
    register_content_commands(table);
    auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    put(meta, "a-1.jar.disabled", "a one", "A");
    put(meta, "b-1.jar", "b one", "B");
    fs::create_directories(folder / "shaderpacks");
    test::write_file(folder / "shaderpacks" / "s.zip", "shader");
    meta.content["shaderpacks/s.zip"] = {"S", "S-1", "S-1", "S", std::nullopt, ContentKind::shader};
    instance::write_instance_meta(folder, meta);
    mods_reply[test::sha1_hex("a one")] = build("A-2", "A", "a-2.jar", "a two");
    mods_reply[test::sha1_hex("b one")] = build("B-2", "B", "b-2.jar", "b two");
    // A check asks about mods and shader packs separately. The question that names iris is the
    // shader packs' one and gets an empty answer, so finds come from the mods alone.
    fake.http().route("POST", "/v2/version_files/update", [this](const test::RecordedRequest& r) {
      if (r.body.find("iris") != std::string::npos) return test::Reply::text("{}");
      return test::Reply::text(mods_reply.dump());
    });
  }
  // Writes a mod's file and enters it in the given meta, which the caller still has to save. The
  // record's key drops the nine characters of ".disabled": "a-1.jar.disabled" has 16, the first 7
  // stay, and the key is "mods/a-1.jar". The file on disk keeps its full name.
  void put(instance::InstanceMeta& meta, const std::string& file, const std::string& bytes, const std::string& p) {
    test::write_file(folder / "mods" / file, bytes);
    meta.content[std::string("mods/") + (file.ends_with(".disabled") ? file.substr(0, file.size() - 9) : file)] = {
        p, p + "-1", p + "-1", p, std::nullopt, ContentKind::mod};
  }
  // Hosts the new file for download and returns the version that lists it. The version is not
  // added to the fake's own versions; a check learns of it through mods_reply.
  nlohmann::json build(const std::string& id, const std::string& project, const std::string& name,
                       const std::string& bytes) {
    auto v = fake_version(id, project, "release", {"1.21.1"});
    v["files"] = {fake.host_file(name, bytes)};
    return v;
  }
  // Gives 0 both for no entry and for an entry without rows; has_pending tells the two apart.
  std::size_t pending_rows() {
    return app->pending_updates.with([](auto& t) -> std::size_t {
      auto it = t.find("a");
      return it == t.end() ? 0 : it->second->rows.size();
    });
  }
  bool has_pending() {
    return app->pending_updates.with([](auto& t) { return t.contains("a"); });
  }
};

TEST_F(ContentUpdates, TheCheckKeepsItsFindsAndAFailedCheckKeepsTheEarlierOnes) {
  const auto r = call("check_updates", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  // The file is named as it is on disk, with ".disabled", although the record's key lacks it.
  EXPECT_EQ(r.json, R"([{"kind":"mod","file":"a-1.jar.disabled","title":"A","current":"A-1","latest":"A-2"},)"
                    R"({"kind":"mod","file":"b-1.jar","title":"B","current":"B-1","latest":"B-2"}])");
  EXPECT_EQ(pending_rows(), 2u);

  // Here the shader question fails while the mods' question succeeds with no updates. Had the half
  // that worked been stored, the count below would be 0 instead of 2.
  fake.http().route("POST", "/v2/version_files/update", [](const test::RecordedRequest& r) {
    if (r.body.find("iris") != std::string::npos) return test::Reply::text("down", 500);
    return test::Reply::text("{}");
  });
  EXPECT_FALSE(call("check_updates", R"({"id":"a"})").ok);
  EXPECT_EQ(pending_rows(), 2u);
}

TEST_F(ContentUpdates, FreezingOrRollingBackForgetsTheFinds) {
  ASSERT_TRUE(call("check_updates", R"({"id":"a"})").ok);
  // No content has the name z.jar, and the freeze drops the finds all the same.
  ASSERT_TRUE(call("set_frozen", R"({"id":"a","file":"z.jar","frozen":true})").ok);
  EXPECT_EQ(error_of(call("apply_updates", R"({"id":"a","files":["b-1.jar"]})")),
            "Nothing to update. Check for updates again.");
  ASSERT_TRUE(call("check_updates", R"({"id":"a"})").ok);
  // Finds exist this time, but no row matches the asked name, which gives the same error as having
  // no finds.
  EXPECT_EQ(error_of(call("update_all", R"({"id":"a","files":["nothing.jar"]})")),
            "Nothing to update. Check for updates again.");

  // A refused rollback leaves the finds; a failed one drops them all the same.
  const int stops = hooks->stops.load();
  // The key alone marks the game as running; the null value is enough for the commands to refuse.
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  EXPECT_EQ(error_of(call("rollback_mods", R"({"id":"a","backupId":"mods-1"})")),
            "Close the game before rolling back mods.");
  EXPECT_EQ(error_of(call("update_all", R"({"id":"a","files":["b-1.jar"]})")),
            "Close the game before updating mods.");
  EXPECT_TRUE(has_pending());
  EXPECT_EQ(hooks->stops.load(), stops);
  app->games.running_games.with([](auto& games) { games.erase("a"); });
  // The game is closed now, so the rollback gets past the refusal and fails on the unknown backup
  // id. The finds are gone even so.
  EXPECT_EQ(error_of(call("rollback_mods", R"({"id":"a","backupId":"mods-1"})")), "That backup no longer exists.");
  EXPECT_FALSE(has_pending());
  EXPECT_TRUE(sink.named("task-done").empty());
}

// Finds from before a freeze would bring back the frozen file's update.
TEST_F(ContentUpdates, ACheckThatEndsAfterAFreezeKeepsNoFinds) {
  std::promise<void> frozen;
  std::shared_future<void> go = frozen.get_future().share();
  std::atomic<bool> asked{false};
  // Captures the future by reference, so the one handler serves both passes although each pass
  // puts a new future in its place.
  fake.http().route("POST", "/v2/version_files/update", [this, &go, &asked](const test::RecordedRequest& r) {
    if (r.body.find("iris") != std::string::npos) return test::Reply::text("{}");
    // Set before the wait: once the test sees it, the check is under way and cannot end until the
    // gate opens. The wait has a limit, so a test that breaks off does not block the server for
    // good.
    asked = true;
    go.wait_for(std::chrono::seconds(10));
    return test::Reply::text(mods_reply.dump());
  });
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "with earlier finds" : "first check");
    if (earlier) {
      // A promise can be fulfilled once, so the second pass needs a new one and a future taken
      // from it.
      frozen = {};
      go = frozen.get_future().share();
      // An entry with no rows stands in for earlier finds. The freeze has to get rid of it too,
      // not just stop a new one from being stored.
      app->pending_updates.with([](auto& t) { t["a"] = std::make_shared<content::UpdateCheck>(); });
    }
    asked = false;
    test::CommandAnswer checked;
    std::thread checking([&] { checked = call("check_updates", R"({"id":"a"})"); });
    for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(asked.load());
    EXPECT_TRUE(call("set_frozen", R"({"id":"a","file":"a-1.jar.disabled","projectId":"A","frozen":true})").ok);
    frozen.set_value();
    // The answer is written on the other thread, so it may be read only after this join.
    checking.join();
    EXPECT_TRUE(checked.ok) << checked.json;
    EXPECT_FALSE(has_pending());
    EXPECT_EQ(error_of(call("update_all", R"({"id":"a","files":["a-1.jar.disabled","b-1.jar"]})")),
              "Nothing to update. Check for updates again.");
    // Undoes the freeze, so that the next pass and the last check start with A free to update.
    ASSERT_TRUE(call("set_frozen", R"({"id":"a","file":"a-1.jar.disabled","projectId":"A","frozen":false})").ok);
  }
  // A check with nothing in its way keeps its finds, and a failed first one
  // leaves no entry behind.
  frozen = {};
  // The gate is open before the check starts, so the handler answers at once.
  frozen.set_value();
  go = frozen.get_future().share();
  ASSERT_TRUE(call("check_updates", R"({"id":"a"})").ok);
  EXPECT_EQ(pending_rows(), 2u);
  // Without this the failing check would keep the two earlier rows and would not be a first check.
  app->pending_updates.with([](auto& t) { t.erase("a"); });
  fake.http().route("POST", "/v2/version_files/update", [](const test::RecordedRequest&) {
    return test::Reply::text("down", 500);
  });
  EXPECT_FALSE(call("check_updates", R"({"id":"a"})").ok);
  EXPECT_FALSE(has_pending());
}

// Two checks that look at the same content: the one that ends last keeps
// its finds although the other replaced the entry it started from, and one
// that fails first takes no placeholder away from the other.
TEST_F(ContentUpdates, OverlappingChecksKeepTheFindsOfTheOneThatEndsLast) {
  struct Case {
    const char* name;
    bool earlier;         // an entry stands before both start
    bool first_ends;      // the check that asked first answers first
    bool that_one_fails;  // ... with a 500, else with B's update only
    // Rows pending after the early check has ended and before the late one does: 1 for B's update
    // alone, 0 when the early check failed and just the placeholder stands.
    std::size_t rows_between;
  };
  const Case cases[] = {
      {"second ends first, no entry before", false, false, false, 1},
      {"second ends first, earlier finds", true, false, false, 1},
      {"first fails first, no entry before", false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pass before left the endpoint under its other name.
    app->endpoints.modrinth = fake.api();
    app->pending_updates.with([&](auto& t) {
      if (c.earlier) t["a"] = std::make_shared<content::UpdateCheck>();
      else t.erase("a");
    });
    std::promise<void> gates[2];
    std::shared_future<void> opened[2] = {gates[0].get_future().share(), gates[1].get_future().share()};
    // Index of the check whose gate opens first. Gates and answers share the numbering: 0 asked
    // first, 1 asked second.
    const std::size_t early = c.first_ends ? 0 : 1;
    std::atomic<int> asked{0};
    fake.http().route("POST", "/v2/version_files/update", [&](const test::RecordedRequest& r) {
      if (r.body.find("iris") != std::string::npos) return test::Reply::text("{}");
      // Numbers the mods' questions by arrival. The second thread starts after the first question
      // is seen, so 0 belongs to the first check and 1 to the second.
      const std::size_t n = static_cast<std::size_t>(asked++);
      // A catalogue request that fails is made again: the failing check's.
      if (n >= 2) return test::Reply::text("down", 500);
      opened[n].wait_for(std::chrono::seconds(10));
      // The late check gets both updates, so its two rows can be told from the early check's one.
      if (n != early) return test::Reply::text(mods_reply.dump());
      if (c.that_one_fails) return test::Reply::text("down", 500);
      nlohmann::json only_b = mods_reply;
      only_b.erase(test::sha1_hex("a one"));
      return test::Reply::text(only_b.dump());
    });
    auto wait_asked = [&](int n) {
      for (int i = 0; i < 500 && asked < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return asked.load();
    };
    test::CommandAnswer answers[2];
    std::thread first([&] { answers[0] = call("check_updates", R"({"id":"a"})"); });
    ASSERT_EQ(wait_asked(1), 1);
    // The client waits for its first connection to a host before it opens
    // another, so the second check asks under the host's other name.
    std::string other_name = fake.api();
    other_name.replace(other_name.find("127.0.0.1"), 9, "localhost");
    app->endpoints.modrinth = other_name;
    std::thread second([&] { answers[1] = call("check_updates", R"({"id":"a"})"); });
    ASSERT_EQ(wait_asked(2), 2);
    std::thread& ends_early = c.first_ends ? first : second;
    std::thread& ends_late = c.first_ends ? second : first;
    gates[early].set_value();
    ends_early.join();
    EXPECT_EQ(answers[early].ok, !c.that_one_fails) << answers[early].json;
    // Holds in the failing case too: the entry must outlive the early check's failure, since the
    // late check still needs it to store its finds.
    EXPECT_TRUE(has_pending());
    EXPECT_EQ(pending_rows(), c.rows_between);
    gates[1 - early].set_value();
    ends_late.join();
    ASSERT_TRUE(answers[1 - early].ok) << answers[1 - early].json;
    // The late check's finds replace the early one's: two rows, not one and not three.
    EXPECT_EQ(pending_rows(), 2u);
  }
}

TEST_F(ContentUpdates, UpdateAllKeepsAFreezeMadeWhileItRunsAndCanBeRolledBack) {
  ASSERT_TRUE(call("check_updates", R"({"id":"a"})").ok);
  fake.http().fault("GET", "/files/", test::Fault::delay(std::chrono::milliseconds(800)));
  // x.jar matches no find and is passed over, which is why the label below counts 2 items and not
  // 3.
  const auto started = call("update_all", R"({"id":"a","files":["b-1.jar","a-1.jar.disabled","x.jar"]})");
  ASSERT_TRUE(started.ok) << started.json;
  // The check has already made two requests, one for mods and one for shader packs, so a third
  // means the update is running. The delayed download then leaves time for the freeze.
  for (int i = 0; i < 300 && fake.http().request_count() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(call("set_frozen", R"({"id":"a","file":"s.zip","projectId":"S","frozen":true})").ok);
  const auto done = test::task_done_of(sink, started.json);
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["label"], "Updating 2 items");
  EXPECT_EQ(done["result"]["updated"].size(), 2u);
  EXPECT_EQ(done["result"]["backup"]["reason"], "Before updating 2 items");

  const instance::InstanceMeta m = instance::read_instance_meta(folder);
  // The update saves the record after the freeze did, so it must not write back the list it read
  // at its start.
  EXPECT_EQ(m.frozen, std::vector<std::string>{"S"});
  EXPECT_TRUE(m.content.contains("mods/a-2.jar"));
  EXPECT_TRUE(m.content.contains("mods/b-2.jar"));
  ASSERT_EQ(m.mods_backups.size(), 1u);
  // The new build of a disabled mod is placed disabled as well, while its key above has no suffix.
  EXPECT_TRUE(fs::exists(folder / "mods" / "a-2.jar.disabled"));

  // Back to the state before the update.
  const auto back = call("rollback_mods", R"({"id":"a","backupId":")" + m.mods_backups[0].id + R"("})");
  ASSERT_TRUE(back.ok) << back.json;
  const auto reply = record::parse_json(back.json);
  EXPECT_EQ(reply["reason"], "Before rollback");
  EXPECT_EQ(reply["files"], 2);
  EXPECT_EQ(test::read_file(folder / "mods" / "a-1.jar.disabled"), "a one");
  EXPECT_EQ(test::read_file(folder / "mods" / "b-1.jar"), "b one");
  EXPECT_FALSE(fs::exists(folder / "mods" / "b-2.jar"));
  const instance::InstanceMeta after = instance::read_instance_meta(folder);
  EXPECT_TRUE(after.content.contains("mods/a-1.jar"));
  EXPECT_FALSE(after.content.contains("mods/a-2.jar"));
  EXPECT_EQ(after.frozen, std::vector<std::string>{"S"});
  // The rollback first backs up the state it replaces, so its own backup joins the update's: 1 + 1
  // = 2.
  EXPECT_EQ(after.mods_backups.size(), 2u);
}

TEST_F(ContentUpdates, OneRowHasNoPluralAndApplyUpdatesAnswersTheInstance) {
  ASSERT_TRUE(call("check_updates", R"({"id":"a"})").ok);
  const auto done = test::task_done_of(sink, call("apply_updates", R"({"id":"a","files":["b-1.jar"]})").json);
  EXPECT_EQ(done["label"], "Updating 1 item");
  EXPECT_EQ(done["result"].dump(), R"({"instance_id":"a"})");
  EXPECT_EQ(test::read_file(folder / "mods" / "b-2.jar"), "b two");
  // Unlike update_all, apply_updates makes no backup of the mods.
  EXPECT_TRUE(instance::read_instance_meta(folder).mods_backups.empty());
  // The finds stay until the next check.
  EXPECT_EQ(pending_rows(), 2u);
}

}  // namespace
}  // namespace tw::app
