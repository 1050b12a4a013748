/*
 * Calls the `jump_in` and `ping_server` commands and checks the JSON they reply with. The fixture
 * writes instance records, servers.dat and level.dat files into a temporary data folder, so a test
 * lays out its files first and then calls the command, which reads what is on disk. The ping tests
 * talk to listeners on local sockets instead, which answer, hang up or stay silent. The last test
 * also times a file-reading command while many pings are waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "commands/accounts/commands.hpp"

#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance_harness.hpp"
#include "jumpin/jump_in.hpp"
#include "jumpin/ping.hpp"
#include "record/record.hpp"
#include "support/fake_tcp.hpp"
#include "support/tcp_listener.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using W = test::NbtWriter;

struct JumpInCommand : test::InstanceHarness {
  // The recents go into the record in the order given, and that order matters: when two of them
  // match one server, the earlier one supplies its time.
  fs::path make_instance(const std::string& id, std::vector<instance::RecentServer> recent) {
    const fs::path folder = files::instance_dir(dir.path(), id);
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta(id, "Name " + id, "1.21.1", "0.16.0", "blank", 4096, {});
    meta.recent_servers = std::move(recent);
    instance::write_instance_meta(folder, meta);
    return folder;
  }

  // The list header carries the number of entries, so it must equal the number of compounds
  // written after it. Each entry holds an `ip` and no name, which is why the reply repeats the
  // address as the name.
  static void servers(const fs::path& folder, const std::vector<std::string>& ips) {
    W w;
    w.compound("").list("servers", W::kCompound, static_cast<std::int32_t>(ips.size()));
    for (const auto& ip : ips) w.string("ip", ip).end();
    w.end();
    test::write_file(folder / "servers.dat", w.bytes());
  }

  static void world(const fs::path& folder, const std::string& name, std::int64_t last) {
    // level.dat is gzipped, unlike servers.dat above, and LastPlayed sits inside the `Data`
    // compound. The two end() calls close `Data` and then the root.
    test::write_file(folder / "saves" / name / "level.dat",
                     test::gzip_bytes(W().compound("").compound("Data").long_("LastPlayed", last).end().end().bytes()));
  }
};

TEST_F(JumpInCommand, NoInstancesGiveEmptyLists) {
  const auto r = call("jump_in");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"servers":[],"worlds":[]})");
}

TEST_F(JumpInCommand, ServersTakeTheirInstancesTimesNullLastAndCaseIgnored) {
  // Two recents of one server differ in letter case, with times 100 and 999. Taking 999 would put
  // this instance ahead of b's 300, so the order of the reply shows which one was used.
  const fs::path a = make_instance("a", {{"Play.Example.NET", 100}, {"play.example.net", 999}, {"other", 5}});
  const fs::path b = make_instance("b", {{"play.example.net", 300}});
  servers(a, {"never.example", "play.example.net", "play.example.net:25565"});
  servers(b, {"play.example.net"});
  // A folder with no instance record, and a servers.dat that is not NBT: it must neither add an
  // entry nor fail the call.
  test::write_file(files::instances_dir(dir.path()) / "norecord" / "servers.dat", "x");
  const auto r = call("jump_in");
  ASSERT_TRUE(r.ok) << r.json;
  const auto list = record::read_json<jumpin::JumpInList>(r.json);
  ASSERT_EQ(list.servers.size(), 4u);
  EXPECT_EQ(list.servers[0].instance_id, "b");
  EXPECT_EQ(list.servers[0].last_ms, 300u);
  EXPECT_EQ(list.servers[1].instance_id, "a");
  EXPECT_EQ(list.servers[1].ip, "play.example.net");
  EXPECT_EQ(list.servers[1].last_ms, 100u);  // the first match, oldest first
  // Never joined: after the others, in file order.
  EXPECT_EQ(list.servers[2].ip, "never.example");
  EXPECT_EQ(list.servers[2].last_ms, std::nullopt);
  // The port is part of the comparison: the recent `play.example.net` does not lend its time to
  // `play.example.net:25565`.
  EXPECT_EQ(list.servers[3].ip, "play.example.net:25565");
  EXPECT_EQ(list.servers[3].last_ms, std::nullopt);
  EXPECT_NE(r.json.find(R"({"instance_id":"a","instance_name":"Name a","name":"never.example","ip":"never.example","icon":null,"last_ms":null})"),
            std::string::npos)
      << r.json;
}

TEST_F(JumpInCommand, WorldsAreCappedAtThirtyNewestFirst) {
  const fs::path a = make_instance("a", {});
  const fs::path b = make_instance("b", {});
  // 16 worlds at 1000 to 1015 and 15 at 2000 to 2014 make 31, one over the cap, so all of b's come
  // before any of a's.
  for (int i = 0; i < 16; ++i) world(a, "a" + std::to_string(i), 1'000 + i);
  for (int i = 0; i < 15; ++i) world(b, "b" + std::to_string(i), 2'000 + i);
  const auto r = call("jump_in");
  ASSERT_TRUE(r.ok) << r.json;
  const auto list = record::read_json<jumpin::JumpInList>(r.json);
  ASSERT_EQ(list.worlds.size(), 30u);
  EXPECT_EQ(list.worlds.front().folder, "b14");
  EXPECT_EQ(list.worlds.front().instance_name, "Name b");
  EXPECT_EQ(list.worlds.back().folder, "a1");  // a0, the oldest of 31, is dropped
}

TEST_F(JumpInCommand, PingServerRepliesOfflineForAClosedPortAndOnlineForAServer) {
  {
    test::FakeTcpServer server([](int) {});  // accepts, then closes at once
    const auto r = call("ping_server", R"({"ip":")" + server.address() + R"("})");
    ASSERT_TRUE(r.ok) << r.json;
    // An unreachable server is a normal answer: the call succeeds, with every unknown figure null
    // and the texts empty.
    EXPECT_EQ(r.json,
              R"({"online":false,"players":null,"max_players":null,"motd":"","version":"","latency_ms":null,"favicon":null})");
  }
  test::FakeTcpServer server([](int fd) {
    test::FakeTcpServer::read_n(fd, 19);  // the handshake and status request for 127.0.0.1
    const std::string json = R"({"description":{"text":"Hello"}})";
    // Packet length, packet id 0, text length, text. The JSON is 32 bytes, so the bytes sent are
    // 34, 0, 32 and the text. One byte per length works only below 128, so a longer JSON here
    // would need a real varint.
    test::FakeTcpServer::write(fd, std::string(1, static_cast<char>(json.size() + 2)) + '\0' +
                                       static_cast<char>(json.size()) + json);
  });
  const auto r = call("ping_server", R"({"ip":")" + server.address() + R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  // Only parts of the reply are compared, because the latency differs from run to run.
  EXPECT_NE(r.json.find(R"("online":true)"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find(R"("motd":"Hello")"), std::string::npos) << r.json;
  EXPECT_FALSE(call("ping_server", "{}").ok);
}

// The pool has one thread here: pings that waited on it would hold skin work
// for 24 read time-outs in a row.
TEST_F(JumpInCommand, SilentServersLeaveThePoolToFileWork) {
  using namespace std::chrono_literals;
  register_account_commands(table);
  // Short enough to keep the test quick, long enough to tell waiting from working: even at the
  // smallest value, 24 pings one after another would take 24 × 500 ms = 12 s, far over the 4 s
  // allowed below.
  app->pings.timeouts = {1000ms, 500ms, 1500ms};
  test::Listener silent(AF_INET, test::Listener::hold);
  ASSERT_TRUE(silent.ok());
  std::vector<std::future<test::CommandAnswer>> pings;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 24; ++i) {
    // Each call blocks until its ping ends, so each gets its own thread. A deferred future would
    // not start before get() and nothing would be waiting.
    pings.push_back(std::async(std::launch::async, [&] {
      return test::call_command(table, *app, handle, "ping_server", R"({"ip":")" + silent.address() + R"("})");
    }));
  }
  while (silent.accepted() < 8 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
  // Timing starts once eight pings are connected, so the skin call is measured while they wait.
  const auto asked = std::chrono::steady_clock::now();
  const auto skins = call("skin_library");
  const auto answered = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(skins.ok) << skins.json;
  // Below the shortest time-out of 500 ms, so an answer that had to wait for a whole ping would
  // miss it.
  EXPECT_LT(answered, 400ms);
  for (auto& p : pings) {
    const auto r = p.get();
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find(R"("online":false)"), std::string::npos) << r.json;
  }
  // Three turns of eight, each ending at its read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

}  // namespace
}  // namespace tw::app
