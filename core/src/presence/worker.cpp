/*
 * Delivers queued presence messages to the Discord desktop client over its local socket. One loop
 * takes a message, keeps it as the pending activity, connects if there is no connection, and
 * sends. Connecting has a fixed order: application id, socket, handshake, and only then commands.
 * Each frame sent is followed by reading its reply, so the two never get out of step on a
 * connection that is kept. A failed exchange drops the connection and leaves a retry due, which
 * the loop picks up after the idle wait or at the next message.
 */
#include "presence/worker.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "http/client.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/unix_socket.hpp"
#include "record/json_value.hpp"

namespace tw::presence {

namespace fs = std::filesystem;

namespace {

// Appends the lowest byte first whatever the machine's own byte order: 300 (0x012c) becomes 2c 01
// 00 00.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would
  // otherwise be sign-extended and overwrite the higher bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// The first socket that connects and belongs to this user. The temporary
// folders are shared between users, so a socket there may be anybody's: one
// made by another user is never spoken to.
std::optional<platform::UnixStream> open_discord_socket() {
  const std::uint32_t own = platform::current_uid();
  for (const fs::path& path : discord_socket_paths()) {
    try {
      platform::UnixStream s = platform::UnixStream::connect(path);
      if (s.peer_uid() == own) return s;
    } catch (const Error&) {
      // Missing, stale or busy: the next name.
    }
  }
  return std::nullopt;
}

// Holds references to the receiver and the options, so both must outlive it. Between loop steps,
// connection_ is set only if the handshake was answered, and retry_ is true only while connection_
// is empty.
class Worker {
 public:
  Worker(Receiver& rx, const WorkerOptions& o) : rx_(rx), o_(o) {}

  void run() {
    for (;;) {
      Message message;
      // Only a due retry needs the clock; otherwise the thread sleeps until
      // a message comes.
      switch (rx_.receive_for(retry_ ? std::optional(o_.idle_wait) : std::nullopt, message)) {
        case Receiver::Wait::closed:
          return;
        case Receiver::Wait::timeout:
          if (!retry_) continue;
          retry_ = false;
          break;
        case Receiver::Wait::message:
          if (!message) {
            pending_.reset();
            retry_ = false;
            // Connected, the clear goes out at once and the socket stays
            // open; not connected, Discord shows nothing already.
            if (connection_) send();
            continue;
          }
          // A newer activity replaces one not yet delivered, so after an outage only the latest is
          // sent.
          pending_ = std::move(*message);
          break;
      }
      if (!connection_) {
        retry_ = false;
        // A clear that failed to send leaves a retry due with nothing pending. The connection is
        // already dropped then, so there is no reason to reconnect.
        if (!pending_) continue;
        if (!connect()) {
          retry_ = true;
          continue;
        }
      }
      send();
    }
  }

 private:
  bool connect() {
    if (!app_id_) {
      const auto now = o_.clock->steady_now();
      if (last_fetch_ && now - *last_fetch_ < o_.fetch_interval) return false;
      // Set before the read, so a failed read also starts the throttle. With the default options a
      // retry comes about every 15 seconds, but the document is read at most once in 600.
      last_fetch_ = now;
      try {
        if (o_.fetch_app_document) app_id_ = discord_app_id(o_.fetch_app_document());
      } catch (...) {
        // Unreadable now; read again once the throttle allows.
      }
      if (!app_id_) return false;
    }
    connection_ = open_discord_socket();
    if (!connection_) return false;
    try {
      connection_->set_write_timeout(o_.reply_timeout);
      // The reply's content is not looked at; any complete reply within the time limit lets the
      // connection be used.
      discord_ipc_exchange(*connection_, kOpHandshake, {{"client_id", *app_id_}, {"v", 1}}, o_.reply_timeout);
    } catch (...) {
      connection_.reset();
      return false;
    }
    return true;
  }

  void send() {
    // A null activity is what clears the presence. pending_ is copied, not moved, because it must
    // survive for a resend.
    nlohmann::json payload = {
        {"cmd", "SET_ACTIVITY"},
        {"args", {{"activity", pending_ ? *pending_ : nlohmann::json(nullptr)}, {"pid", pid()}}},
        {"nonce", fmt::format("{}", std::max<std::int64_t>(o_.clock->unix_ms(), 0))},
    };
    try {
      discord_ipc_exchange(*connection_, kOpCommand, payload, o_.reply_timeout);
      retry_ = false;
    } catch (...) {
      // The activity stays pending and goes out again after a reconnect.
      connection_.reset();
      retry_ = true;
    }
  }

  long pid() const { return o_.pid != 0 ? o_.pid : platform::process_id(); }

  Receiver& rx_;
  const WorkerOptions& o_;
  std::optional<platform::UnixStream> connection_;
  std::optional<std::string> app_id_;
  std::optional<std::chrono::steady_clock::time_point> last_fetch_;
  std::optional<nlohmann::json> pending_;
  bool retry_ = false;
};

}  // namespace

void discord_presence_worker(Receiver& receiver, const WorkerOptions& options) {
  Worker(receiver, options).run();
}

nlohmann::json discord_ipc_exchange(platform::UnixStream& connection, std::uint32_t op,
                                    const nlohmann::json& payload, std::chrono::milliseconds reply_timeout) {
  const std::string body = record::to_text(payload);
  std::string frame;
  frame.reserve(8 + body.size());
  put_le32(frame, op);
  put_le32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  connection.write_all(frame);

  // One deadline covers header and body together, so a slow peer cannot use the full wait twice.
  // It starts after the write, which has its own timeout set in connect().
  const auto deadline = std::chrono::steady_clock::now() + reply_timeout;
  char header[8];
  connection.read_exact(header, sizeof header, deadline);
  const std::uint32_t length = le32(header + 4);
  // Checked before the buffer is allocated, since the length comes from the peer and could claim
  // up to 4 GiB. The body stays unread after this throw, so the caller must drop the connection.
  if (length > kMaxReplyBytes) throw Error("reply too long", ErrorKind::io);
  std::string reply(length, '\0');
  connection.read_exact(reply.data(), reply.size(), deadline);
  try {
    return record::parse_json(reply);
  } catch (const Error&) {
    // The whole frame has been read by now, so the connection stays usable and this does not count
    // as a failure.
    return nullptr;
  }
}

std::optional<std::string> discord_app_id(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find("app_id");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  const std::string& id = it->get_ref<const std::string&>();
  if (id.size() < 17 || id.size() > 20) return std::nullopt;
  for (char c : id)
    if (c < '0' || c > '9') return std::nullopt;
  return id;
}

std::vector<fs::path> discord_socket_paths() {
  std::vector<fs::path> folders;
  std::set<std::string> seen;
  auto add = [&](const std::optional<std::string>& folder) {
    // Repeats are found by exact text, and the first place wins: with TMPDIR set to "/tmp", that
    // folder is tried in TMPDIR's turn and not again at the end.
    if (!folder || folder->empty() || !seen.insert(*folder).second) return;
    folders.emplace_back(*folder);
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) add(platform::env_var(name));
  add(std::string("/tmp"));
  std::vector<fs::path> paths;
  for (const fs::path& folder : folders)
    for (int n = 0; n <= 9; ++n) paths.push_back(folder / fmt::format("discord-ipc-{}", n));
  return paths;
}

nlohmann::json fetch_discord_app_id(const http::HttpClient& client, std::string_view site) {
  const std::string url = fmt::format("{}/discord.json", site);
  http::Response response = context(fmt::format("GET {}", url), [&] {
    http::Request request;
    request.url = url;
    http::Response r = client.send_blocking(std::move(request));
    http::error_for_status(r);
    return r;
  });
  // Parsed outside the context() call, so a body that is not JSON gets its own message and not the
  // one for a failed transfer.
  try {
    return record::parse_json(response.body);
  } catch (const Error&) {
    throw make_error("unexpected JSON from {}", url);
  }
}

}  // namespace tw::presence
