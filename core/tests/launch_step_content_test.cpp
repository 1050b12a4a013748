// The content-sync step: the sync's change to the record is written over
// what the player changed meanwhile; a failed sync stops the launch and
// leaves the record alone.

#include "launch/step_content.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "instance_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/run_to_end.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> content_of(const instance::InstanceMeta& meta) {
  std::vector<std::string> out;
  for (const auto& [file, ref] : meta.content) out.push_back(file);
  return out;
}

TEST(LaunchStepContent, TheSyncsChangeGoesOverThePlayersAndAFailureStopsTheLaunch) {
  struct Case {
    const char* name;
    bool changes;  // the sync changes the record
    bool fails;
    std::string want_error;
    std::string want_name;  // of the record the launch goes on with
    std::vector<std::string> want_content;
  };
  const std::vector<Case> cases = {
      {"nothing to do", false, false, "", "Inst", {}},
      {"Fabric API added", true, false, "", "Renamed", {"mods/fabric-api.jar"}},
      {"the catalogue fails", false, true, "no catalogue", "Inst", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    async::Runtime runtime{1, 1};
    instance::RecordLocks records;
    const fs::path dir = files::instance_dir(data.path(), "inst");
    fs::create_directories(dir);
    instance::InstanceMeta meta = instance::new_instance_meta("inst", "Inst", "1.21.4", "0.16.9", "none", 4096, {});
    instance::write_instance_meta(dir, meta);
    const fs::path jar = data.path() / "client.jar";

    std::vector<std::string> seen;
    ContentStep step;
    step.sync = [&](fs::path in, instance::InstanceMeta& m, std::optional<fs::path> with) -> asio::awaitable<bool> {
      seen = {in.string(), with ? with->string() : "none"};
      // Meanwhile the player renames the instance.
      instance::InstanceMeta renamed = m;
      renamed.name = "Renamed";
      instance::write_instance_meta(in, renamed);
      if (c.fails) throw Error("no catalogue");
      if (c.changes) m.content["mods/fabric-api.jar"] = instance::test::catalogue_ref("fabric-api");
      co_return c.changes;
    };

    auto run = [&]() -> asio::awaitable<void> {
      co_await step.sync_record(records, data.path(), runtime.blocking(), "inst", dir, meta, jar);
    };
    EXPECT_EQ(test::run_to_end(runtime, run(), 20s), c.want_error);
    EXPECT_EQ(seen, (std::vector<std::string>{dir.string(), jar.string()}));
    EXPECT_EQ(meta.name, c.want_name);
    EXPECT_EQ(content_of(meta), c.want_content);
    const instance::InstanceMeta on_disk = instance::read_instance_meta(dir);
    EXPECT_EQ(on_disk.name, "Renamed");  // the player's change always stays
    EXPECT_EQ(content_of(on_disk), c.want_content);
  }
}

}  // namespace
}  // namespace tw::launch
