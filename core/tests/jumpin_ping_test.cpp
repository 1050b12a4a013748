/*
 * Runs whole pings against small servers on the loopback address and checks the ServerPing that
 * comes back. A server callback reads the request, then answers, stays silent or trickles bytes,
 * and the test thread waits for the ping to finish. A server that misbehaves in any of the tried
 * ways must give an offline result, not an exception. Address splitting and message text are also
 * tested directly, without a connection.
 */
#include "jumpin/ping.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "support/fake_tcp.hpp"
#include "support/run_awaitable.hpp"
#include "support/tcp_listener.hpp"

namespace tw::jumpin {
namespace {

using test::FakeTcpServer;
using test::Listener;
using namespace std::chrono_literals;

// Seven bits per byte, lowest first, with the high bit meaning that more follow: 1,048,577 becomes
// 81 80 40.
std::string varint(std::uint32_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// A status answer: packet length (not checked by the reader), id, the text.
std::string answer(const std::string& json, std::uint32_t id = 0) {
  const std::string body = varint(id) + varint(static_cast<std::uint32_t>(json.size())) + json;
  return varint(static_cast<std::uint32_t>(body.size())) + body;
}

std::string handshake(std::uint16_t port) {
  const std::string host = "127.0.0.1";
  std::string h = std::string("\x00\xff\x05", 3) + static_cast<char>(host.size()) + host;
  h += static_cast<char>(port >> 8);
  h += static_cast<char>(port & 0xFF);
  h += '\x01';
  return static_cast<char>(h.size()) + h + std::string("\x01\x00", 2);
}

// 300 ms limits a single read and 2000 ms the whole ping, so a silent server costs a test about
// 300 ms.
const PingTimeouts kShort{1000ms, 300ms, 2000ms};

ServerPing ping_now(std::string address, PingTimeouts timeouts = kShort) {
  return test::run_awaitable(server_list_ping(std::move(address), timeouts));
}


TEST(JumpinPing, SendsTheHandshakeAndReadsTheStatus) {
  std::string got;
  FakeTcpServer server([&](int fd) {
    // Reading the whole request before answering means that got is filled by the time the ping
    // returns online.
    got = FakeTcpServer::read_n(fd, handshake(0).size());
    FakeTcpServer::write(fd, answer(R"({"players":{"online":3,"max":20},"version":{"name":"1.21.1"},)"
                                    R"("description":"§aHi\nthere","favicon":"data:image/png;base64,AAA"})"));
  });
  const ServerPing p = ping_now(server.address());
  EXPECT_EQ(got, handshake(server.port()));
  EXPECT_TRUE(p.online);
  EXPECT_EQ(p.players, 3);
  EXPECT_EQ(p.max_players, 20);
  // The colour code, § with the character after it, is dropped and the line break becomes a space.
  EXPECT_EQ(p.motd, "Hi there");
  EXPECT_EQ(p.version, "1.21.1");
  EXPECT_TRUE(p.latency_ms.has_value());
  EXPECT_EQ(p.favicon, "data:image/png;base64,AAA");
}

TEST(JumpinPing, MisbehavingServersAreOffline) {
  // Comparing the written JSON checks all fields at once, so an offline result may not carry
  // leftovers of a half-read answer.
  const std::string offline = R"({"online":false,"players":null,"max_players":null,"motd":"","version":"","latency_ms":null,"favicon":null})";
  struct Case {
    const char* what;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"packet id 1", answer("{}", 1)},
      {"status of 1,048,577 bytes", varint(10) + varint(0) + varint(1'048'577)},
      {"6-byte varint", varint(10) + std::string("\x80\x80\x80\x80\x80\x01", 6)},
      {"not JSON", answer("{")},
      {"early end", varint(10) + varint(0) + varint(50) + "{}"},
      {"silent", ""},
  };
  for (const auto& c : cases) {
    FakeTcpServer server([&](int fd) {
      FakeTcpServer::read_n(fd, handshake(0).size());
      FakeTcpServer::write(fd, c.reply);
      // All replies here are shorter than 20 bytes, so the server keeps the connection open after
      // each. A ping still waiting for bytes must then end by its own read time-out, not because
      // the server hung up.
      if (c.reply.empty() || c.reply.size() < 20) FakeTcpServer::read_n(fd, 1);  // hold the line open
    });
    EXPECT_EQ(record::write_json(ping_now(server.address())), offline) << c.what;
  }
  EXPECT_FALSE(ping_now("[::1]:1").online);
  // 99999 is no valid port, so the whole text is taken as the host name, which cannot be resolved.
  EXPECT_FALSE(ping_now("host.invalid:99999").online);
}

TEST(JumpinPing, LargestStatusIsReadAndOtherFaviconsDropped) {
  // The JSON around the run of letters takes 45 bytes, 43 before and 2 after, which brings the
  // text to exactly the 1,048,576 bytes allowed. One byte more is refused in the test above.
  const std::string json = R"({"favicon":"http://x/y.png","description":")" + std::string(1'048'576 - 45, 'a') + "\"}";
  ASSERT_EQ(json.size(), 1'048'576u);
  FakeTcpServer server([&](int fd) {
    FakeTcpServer::read_n(fd, handshake(0).size());
    FakeTcpServer::write(fd, answer(json));
  });
  const ServerPing p = ping_now(server.address());
  EXPECT_TRUE(p.online);
  // A favicon that is a web address is dropped, while the data:image/png one in the first test is
  // kept. Missing player counts stay null and do not make the server offline.
  EXPECT_EQ(p.favicon, std::nullopt);
  EXPECT_EQ(p.players, std::nullopt);
}

TEST(JumpinPing, AddressesAreSplitIntoHostAndPort) {
  struct Case {
    const char* address;
    const char* host;
    std::uint16_t port;
  };
  // If what follows the colon is not a port up to 65535, the whole text stays the host and the
  // default 25565 applies. Leading zeros and a plus sign are accepted. An IPv6 address needs
  // brackets to carry a port: in a bare ::1 the last part belongs to the address.
  const std::vector<Case> cases = {
      {"play.example", "play.example", 25565},
      {"play.example:25570", "play.example", 25570},
      {"play.example:+25570", "play.example", 25570},
      {"play.example:000080", "play.example", 80},
      {"play.example:0000000000000080", "play.example", 80},
      {"play.example:65536", "play.example:65536", 25565},
      {"play.example:", "play.example:", 25565},
      {"play.example:x1", "play.example:x1", 25565},
      {"::1", "::1", 25565},
      {"[::1]:25570", "::1", 25570},
      {"[2001:db8::1]", "2001:db8::1", 25565},
      {"[2001:db8::1]:00443", "2001:db8::1", 443},
      {"[::1]:", "[::1]:", 25565},
      {"[::1]x", "[::1]x", 25565},
      {"[::1]:70000", "[::1]:70000", 25565},
      {"[::1", "[::1", 25565},
  };
  for (const auto& c : cases) {
    const ServerAddress a = parse_server_address(c.address);
    EXPECT_EQ(a.host, c.host) << c.address;
    EXPECT_EQ(a.port, c.port) << c.address;
  }
}

TEST(JumpinPing, BracketedIpv6IsPingedWithItsPort) {
  std::string got;
  std::mutex mu;
  Listener server(AF_INET6, [&](int fd) {
    std::string h = FakeTcpServer::read_n(fd, 13);  // 1 + 1 + 2 + 1 + "::1" + 2 + 1, then 2
    {
      // The callback runs on the server's side while the test thread reads got later, so both take
      // the lock.
      std::lock_guard lock(mu);
      got = h;
    }
    FakeTcpServer::write(fd, answer(R"({"players":{"online":1,"max":2}})"));
  });
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  const ServerPing p = ping_now("[::1]:" + std::to_string(server.port()));
  EXPECT_TRUE(p.online);
  EXPECT_EQ(p.players, 1);
  // The host is sent without its brackets, so its length byte is 3.
  std::string want = std::string("\x00\xff\x05", 3) + "\x03::1";
  want += static_cast<char>(server.port() >> 8);
  want += static_cast<char>(server.port() & 0xFF);
  want += '\x01';
  std::lock_guard lock(mu);
  EXPECT_EQ(got, static_cast<char>(want.size()) + want + std::string("\x01\x00", 2));
}

TEST(JumpinPing, PlayerCountsOutsideSigned64BitAreNull) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> want;
  };
  // The limits themselves must survive. One above the maximum still fits an unsigned 64-bit number
  // and must not wrap to a negative count. 18446744073709551616 fits neither, and 1e3 is parsed as
  // floating point although its value is whole.
  const std::vector<Case> cases = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e3", std::nullopt},
      {"2.5", std::nullopt},
  };
  for (const auto& c : cases) {
    // The number is pasted in as text, so the parser sees exactly these digits and no C++ type
    // rounds them first.
    const std::string json = std::string(R"({"players":{"online":)") + c.value + R"(,"max":)" + c.value + "}}";
    FakeTcpServer server([&](int fd) {
      FakeTcpServer::read_n(fd, handshake(0).size());
      FakeTcpServer::write(fd, answer(json));
    });
    const ServerPing p = ping_now(server.address());
    EXPECT_TRUE(p.online) << c.value;
    EXPECT_EQ(p.players, c.want) << c.value;
    EXPECT_EQ(p.max_players, c.want) << c.value;
  }
}

// Many silent servers at once take no thread: the pings wait on sockets and
// timers, a handful at a time, and each ends offline at its read time-out.
TEST(JumpinPing, SilentServersEndOfflineWithinTheirDeadline) {
  Listener silent(AF_INET, Listener::hold);
  ASSERT_TRUE(silent.ok());
  async::Runtime runtime(1, 1);
  // At most eight pings run at a time, and the others wait for their turn.
  PingQueue queue(8);
  queue.timeouts = {1000ms, 300ms, 1000ms};
  std::vector<std::future<ServerPing>> replies;
  // Three turns of 300 ms take about 0.9 s. One ping after another would need 24 times 300 ms, or
  // 7.2 s, and break the 3 s limit below.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 24; ++i)
    replies.push_back(asio::co_spawn(runtime.executor(), queue.ping("127.0.0.1:" + std::to_string(silent.port())),
                                     asio::use_future));
  // The one blocking thread stays free meanwhile.
  auto file_work = asio::co_spawn(
      runtime.executor(), async::run_blocking(runtime.blocking(), [] { return 7; }), asio::use_future);
  // Checked before any reply is collected, so the blocking work has to finish without waiting for
  // the test to gather the pings.
  ASSERT_EQ(file_work.wait_for(2s), std::future_status::ready);
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(r.get().online);
  }
  // Three turns of eight, each cut at its 300 ms read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Every ping did reach the server, so the offline results come from its silence and not from
  // failed or skipped connections.
  EXPECT_EQ(silent.accepted(), 24);
}

// A server that answers one byte at a time, each inside the step time-out,
// is cut at the ping's deadline.
TEST(JumpinPing, TricklingServerIsCutAtTheDeadline) {
  // Declared before the listener, so it is destroyed after it and the callback can read it until
  // the listener is gone.
  std::atomic<bool> done{false};
  Listener trickle(AF_INET, [&](int fd) {
    FakeTcpServer::read_n(fd, handshake(0).size());
    // The answer has 53 bytes, so at 100 ms each it would take about 5.3 s. No single gap reaches
    // the 300 ms read time-out, which leaves only the 800 ms deadline to end the ping.
    for (char c : answer(R"({"description":"a slow but otherwise fine server"})")) {
      if (done) return;
      FakeTcpServer::write(fd, std::string(1, c));
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(trickle.ok());
  const auto start = std::chrono::steady_clock::now();
  const ServerPing p = ping_now("127.0.0.1:" + std::to_string(trickle.port()), {1000ms, 300ms, 800ms});
  const auto took = std::chrono::steady_clock::now() - start;
  // Lets the callback stop at its next byte instead of trickling out the rest of the answer.
  done = true;
  EXPECT_FALSE(p.online);
  // Well past 300 ms, so the read time-out did not end it. The 100 ms below the deadline are slack
  // for timing.
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 2s);
}

TEST(JumpinPing, MotdCases) {
  struct Case {
    const char* json;
    const char* want;
  };
  // A § removes itself and the next character, so in "§§ab" the second § goes as the code of the
  // first. Runs of white space shrink to one space. Text objects may be nested and their parts are
  // joined without a separator, while numbers, booleans and null add nothing.
  const std::vector<Case> cases = {
      {R"("§cRed §lbold\n  line")", "Red bold line"},
      {R"({"text":"A","extra":[{"text":"B"}," C"]})", "AB C"},
      {R"(["x",{"text":{"text":"y"}},1,null,true])", "xy"},
      {R"("§§ab")", "ab"},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(motd_text(nlohmann::json::parse(c.json)), c.want) << c.json;
}

}  // namespace
}  // namespace tw::jumpin
