// Error texts of any length and shape go through every way a failure reaches
// the page (a command's refusal, sync or async, and a job's end) whole, with
// the kind its error carries and no kind read from its words; and a pack
// whose index names an address of 60,000 characters fails its creation with
// the launcher still answering.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/jobs.hpp"
#include "base/error.hpp"
#include "command_calls.hpp"
#include "commands/content/commands.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "lifecycle_fixture.hpp"
#include "record/json_value.hpp"
#include "report/failure.hpp"

namespace tw::app {
namespace {

// What the failing commands throw; set before each call.
struct Thrown {
  std::string text;
  bool not_a_zip = false;  // the kind the page words, with its file
};
Thrown& thrown() {
  static Thrown t;
  return t;
}

[[noreturn]] void fail_now() {
  Error e(thrown().text);
  if (thrown().not_a_zip) e.with_kind(ErrorKind::not_a_zip).with_file("x.zip");
  throw e;
}

void fail_at_once() { fail_now(); }

asio::awaitable<void> fail_awaiting() {
  fail_now();
  co_return;
}

Job<void> fail_in_a_job(CommandContext ctx) {
  return spawn_job(ctx.state.jobs, ctx.app, "Failing", [](auto) -> asio::awaitable<void> {
    fail_now();
    co_return;
  });
}

struct Refusal {
  bool ok = true;
  std::string json, failure;
};

struct ErrorTexts : test::CommandState {
  fs::path folder = files::instance_dir(dir.path(), "a");

  ErrorTexts() {
    start();
    register_content_commands(table);
    table.add(sync_command<&fail_at_once>("fail_at_once", {}));
    table.add(async_command<&fail_awaiting>("fail_awaiting", {}));
    table.add(sync_command<&fail_in_a_job>("fail_in_a_job", {}));
    fs::create_directories(folder / "mods");
    instance::write_instance_meta(folder, instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {}));
  }

  // The reply as a transport gets it, the failure's kind beside the text.
  Refusal refusal(std::string name, std::string args = "{}") {
    auto replied = std::make_shared<std::promise<Refusal>>();
    const bool found = dispatch_command(table, *app, handle,
                                        {std::move(name), std::move(args),
                                         [replied](bool ok, std::string json, std::string failure) {
                                           replied->set_value({ok, std::move(json), std::move(failure)});
                                         }});
    EXPECT_TRUE(found);
    auto answer = replied->get_future();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no reply", ""};
    return answer.get();
  }
};

std::vector<std::string> shapes() {
  const std::size_t mib = 1 << 20;
  std::string spaced, slashed;
  while (spaced.size() < mib) spaced += "read /home/u/My Packs/x.zip: Not a zip archive ";
  while (slashed.size() < mib) slashed += "a/";
  return {std::string(mib, 'a'),
          slashed,
          std::string(mib, '/'),
          spaced,
          "port 1/" + std::string(100'000, 'x'),
          "GET https://cdn.modrinth.com/" + std::string(mib, 'a') + ": Could not resolve host: cdn.modrinth.com",
          "download failed: https://a.example/" + std::string(mib, '/') + ": HTTP 404 Not Found"};
}

TEST_F(ErrorTexts, EveryTextGoesOutWholeWithOnlyTheKindItsErrorCarries) {
  for (const std::string& text : shapes()) {
    for (const bool failure : {false, true}) {
      thrown() = {text, failure};
      const std::string want_failure = failure ? R"({"kind":"not_a_zip","file":"x.zip"})" : "";
      for (const char* command : {"fail_at_once", "fail_awaiting"}) {
        const Refusal r = refusal(command);
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.json, error_reply(text)) << command;
        EXPECT_EQ(r.failure, want_failure) << command;
      }
      const Refusal started = refusal("fail_in_a_job");
      ASSERT_TRUE(started.ok) << started.json;
      const nlohmann::json done = test::task_done_of(sink, started.json);
      EXPECT_EQ(done["ok"], false);
      EXPECT_EQ(done["error"], text);
      if (failure)
        EXPECT_EQ(done["failure"], record::parse_json(want_failure));
      else
        EXPECT_FALSE(done.contains("failure")) << done["failure"];
    }
  }
}

// A page command whose error text names what the page sent.
TEST_F(ErrorTexts, APageCommandRefusingALongNameStillAnswersAndSoDoesTheNext) {
  for (const std::string& file : shapes()) {
    const Refusal r =
        refusal("set_frozen", nlohmann::json{{"id", "a"}, {"file", file}, {"frozen", true}}.dump());
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(call("set_frozen", R"({"id":"a","file":"a.jar","frozen":true})").ok);
  }
}

struct LongAddressPack : InstanceLifecycle {};

// A pack of a few hundred bytes whose one file is downloaded from an address
// of 60,000 characters: the creation fails with a sentence, and the launcher
// goes on answering.
TEST_F(LongAddressPack, CreationFailsAndTheLauncherStillAnswers) {
  const nlohmann::json file = {{"path", "mods/x.jar"},
                               {"hashes", {{"sha1", std::string(40, '0')}, {"sha512", std::string(128, '0')}}},
                               {"downloads", {"https://cdn.modrinth.com/" + std::string(60'000, 'a')}},
                               {"fileSize", 1}};
  const fs::path pack = write_pack(pack_index({file}));
  const auto done = create_from("Long", "mrpack", pack);
  EXPECT_EQ(done["ok"], false) << done.dump().substr(0, 300);
  // The failure's text names the address whole: no space in 60,000 characters.
  ASSERT_TRUE(done["error"].is_string());
  EXPECT_NE(done["error"].get<std::string>().find("https://cdn.modrinth.com/" + std::string(60'000, 'a')),
            std::string::npos)
      << done["error"].get<std::string>().substr(0, 300);
  const Answer listed = call("list_instances");
  EXPECT_TRUE(listed.ok) << listed.json;
}

}  // namespace
}  // namespace tw::app
