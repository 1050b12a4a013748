#include "jumpin/ping.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_tcp.hpp"

namespace tw::jumpin {
namespace {

using test::FakeTcpServer;
using namespace std::chrono_literals;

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

const PingTimeouts kShort{1000ms, 300ms};

TEST(JumpinPing, SendsTheHandshakeAndReadsTheStatus) {
  std::string got;
  FakeTcpServer server([&](int fd) {
    got = FakeTcpServer::read_n(fd, handshake(0).size());
    FakeTcpServer::write(fd, answer(R"({"players":{"online":3,"max":20},"version":{"name":"1.21.1"},)"
                                    R"("description":"§aHi\nthere","favicon":"data:image/png;base64,AAA"})"));
  });
  const ServerPing p = server_list_ping(server.address(), kShort);
  EXPECT_EQ(got, handshake(server.port()));
  EXPECT_TRUE(p.online);
  EXPECT_EQ(p.players, 3);
  EXPECT_EQ(p.max_players, 20);
  EXPECT_EQ(p.motd, "Hi there");
  EXPECT_EQ(p.version, "1.21.1");
  EXPECT_TRUE(p.latency_ms.has_value());
  EXPECT_EQ(p.favicon, "data:image/png;base64,AAA");
}

TEST(JumpinPing, MisbehavingServersAreOffline) {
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
      if (c.reply.empty() || c.reply.size() < 20) FakeTcpServer::read_n(fd, 1);  // hold the line open
    });
    EXPECT_EQ(record::write_json(server_list_ping(server.address(), kShort)), offline) << c.what;
  }
  EXPECT_FALSE(server_list_ping("[::1]:1", kShort).online);
  EXPECT_FALSE(server_list_ping("host.invalid:99999", kShort).online);
}

TEST(JumpinPing, LargestStatusIsReadAndOtherFaviconsDropped) {
  const std::string json = R"({"favicon":"http://x/y.png","description":")" + std::string(1'048'576 - 45, 'a') + "\"}";
  ASSERT_EQ(json.size(), 1'048'576u);
  FakeTcpServer server([&](int fd) {
    FakeTcpServer::read_n(fd, handshake(0).size());
    FakeTcpServer::write(fd, answer(json));
  });
  const ServerPing p = server_list_ping(server.address(), kShort);
  EXPECT_TRUE(p.online);
  EXPECT_EQ(p.favicon, std::nullopt);
  EXPECT_EQ(p.players, std::nullopt);
}

TEST(JumpinPing, MotdCases) {
  struct Case {
    const char* json;
    const char* want;
  };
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
