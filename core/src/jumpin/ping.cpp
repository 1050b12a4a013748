#include "jumpin/ping.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "platform/tcp.hpp"
#include "record/json_value.hpp"

namespace tw::jumpin {
namespace {

constexpr std::uint32_t kProtocol = 767;
constexpr std::uint32_t kMaxStatus = 1024 * 1024;
constexpr int kMaxDepth = 512;

void put_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::uint32_t read_varint(platform::TcpStream& s) {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    char c;
    s.read_exact(&c, 1);
    const auto b = static_cast<std::uint8_t>(c);
    v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  throw Error("bad varint");
}

// The port when the text after the last colon is one and the text before it
// holds no colon.
void split_address(const std::string& address, std::string& host, std::uint16_t& port) {
  host = address;
  port = 25565;
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return;
  const std::string_view before = std::string_view(address).substr(0, colon);
  std::string_view digits = std::string_view(address).substr(colon + 1);
  if (before.find(':') != std::string_view::npos) return;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return;
  const unsigned long n = std::stoul(std::string(digits));
  if (n > 65535) return;
  host = std::string(before);
  port = static_cast<std::uint16_t>(n);
}

void component(const nlohmann::json& v, std::string& out, int depth) {
  if (depth > kMaxDepth) return;
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
  } else if (v.is_array()) {
    for (const auto& e : v) component(e, out, depth + 1);
  } else if (v.is_object()) {
    if (auto t = v.find("text"); t != v.end()) component(*t, out, depth + 1);
    if (auto e = v.find("extra"); e != v.end() && e->is_array())
      for (const auto& x : *e) component(x, out, depth + 2);
  }
}

std::optional<std::int64_t> whole(const nlohmann::json& obj, const char* outer, const char* key) {
  auto o = obj.find(outer);
  if (o == obj.end() || !o->is_object()) return std::nullopt;
  auto k = o->find(key);
  if (k == o->end()) return std::nullopt;
  if (k->is_number_integer()) return k->get<std::int64_t>();
  if (k->is_number_unsigned() && k->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(k->get<std::uint64_t>());
  return std::nullopt;
}

ServerPing ping(const std::string& address, PingTimeouts timeouts) {
  std::string host;
  std::uint16_t port = 25565;
  split_address(address, host, port);
  const auto start = std::chrono::steady_clock::now();
  platform::TcpStream s = platform::TcpStream::connect(host, port, timeouts.connect);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  s.set_timeouts(timeouts.io);

  std::string handshake;
  put_varint(handshake, 0);
  put_varint(handshake, kProtocol);
  put_varint(handshake, static_cast<std::uint32_t>(host.size()));
  handshake += host;
  handshake.push_back(static_cast<char>(port >> 8));
  handshake.push_back(static_cast<char>(port & 0xFF));
  put_varint(handshake, 1);
  std::string packet;
  put_varint(packet, static_cast<std::uint32_t>(handshake.size()));
  packet += handshake;
  put_varint(packet, 1);
  put_varint(packet, 0);
  s.write_all(packet);

  read_varint(s);
  if (read_varint(s) != 0) throw Error("unexpected packet");
  const std::uint32_t length = read_varint(s);
  if (length > kMaxStatus) throw Error("status too large");
  std::string status(length, '\0');
  s.read_exact(status.data(), status.size());
  const nlohmann::json doc = record::parse_json(status);

  ServerPing out;
  out.online = true;
  out.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
  if (!doc.is_object()) return out;
  out.players = whole(doc, "players", "online");
  out.max_players = whole(doc, "players", "max");
  auto d = doc.find("description");
  out.motd = motd_text(d == doc.end() ? nlohmann::json() : *d);
  if (auto v = doc.find("version"); v != doc.end() && v->is_object())
    if (auto n = v->find("name"); n != v->end() && n->is_string()) out.version = n->get<std::string>();
  // Only an inline PNG reaches the page as an image source.
  if (auto f = doc.find("favicon"); f != doc.end() && f->is_string() &&
                                    f->get_ref<const std::string&>().starts_with("data:image/png;base64,"))
    out.favicon = f->get<std::string>();
  return out;
}

}  // namespace

void chat_component_text(const nlohmann::json& value, std::string& out) { component(value, out, 0); }

std::string motd_text(const nlohmann::json& value) {
  std::string raw;
  chat_component_text(value, raw);
  std::string out;
  bool pending_blank = false;
  std::size_t pos = 0;
  const std::string valid = text::lossy_utf8(raw);
  while (pos < valid.size()) {
    char32_t c = text::decode_utf8(valid, pos);
    if (c == U'\u00A7') {
      if (pos < valid.size()) text::decode_utf8(valid, pos);
      continue;
    }
    if (text::is_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    text::append_utf8(out, c);
  }
  return out;
}

ServerPing server_list_ping(const std::string& address, PingTimeouts timeouts) {
  try {
    return ping(address, timeouts);
  } catch (...) {
    return {};
  }
}

}  // namespace tw::jumpin
