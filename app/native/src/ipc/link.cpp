#include "ipc/link.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "ipc/requests.hpp"
#include "ipc/waiting_room.hpp"
#include "platform/env.hpp"
#include "platform/seal.hpp"
#include "platform/unix_socket.hpp"
#include "record/json_value.hpp"

namespace tw::ipc {

namespace fs = std::filesystem;
using Socket = asio::local::stream_protocol::socket;

struct Listener {
  Listener(asio::strand<asio::any_io_executor> strand, fs::path path, std::size_t waiting_limit)
      : strand(strand), acceptor(strand), path(std::move(path)), waiting(std::make_shared<WaitingRoom>(waiting_limit)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::local::stream_protocol::acceptor acceptor;
  fs::path path;
  std::shared_ptr<WaitingRoom> waiting;
};

namespace {

constexpr std::size_t kReadChunk = 8192;

// Compares every byte whatever it finds, so the time taken tells nothing
// about how much of the secret was right.
bool secret_matches(std::string_view offered, std::string_view secret) {
  if (offered.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(offered[i] ^ secret[i]);
  return diff == 0;
}

// The connection's input as lines, within the per-connection limit.
class LineInput {
 public:
  explicit LineInput(Socket& socket) : socket_(socket) {}

  // The next line without its end; none at the end of the input or after a
  // read error.
  asio::awaitable<std::optional<std::string>> next() {
    for (;;) {
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
      }
      if (ended_) {
        if (buffer_.empty()) co_return std::nullopt;
        co_return std::exchange(buffer_, std::string());
      }
      if (failed_) co_return std::nullopt;
      co_await fill();
    }
  }

 private:
  asio::awaitable<void> fill() {
    const std::size_t room = std::min(kReadChunk, kInputLimit - total_);
    if (room == 0) {
      ended_ = true;
      co_return;
    }
    std::array<char, kReadChunk> chunk;
    try {
      const std::size_t got = co_await socket_.async_read_some(asio::buffer(chunk.data(), room), asio::use_awaitable);
      buffer_.append(chunk.data(), got);
      total_ += got;
      if (total_ == kInputLimit) ended_ = true;
    } catch (const asio::system_error& e) {
      if (e.code() == asio::error::eof) {
        ended_ = true;
      } else {
        failed_ = true;
      }
    }
  }

  Socket& socket_;
  std::string buffer_;
  std::size_t total_ = 0;
  bool ended_ = false;   // the input ended: what is left is the last line
  bool failed_ = false;  // a read error: nothing more is handed on
};

// The line as a JSON value; text that does not parse is null.
nlohmann::json parse_line(std::string_view line) {
  try {
    return record::parse_json(line, {.positions = false});
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string reply_line(bool ok, nlohmann::json body) {
  nlohmann::json reply = nlohmann::json::object();
  if (ok) {
    reply["data"] = std::move(body);
  } else {
    reply["error"] = std::move(body);
  }
  reply["ok"] = ok;
  return record::to_text(reply) + '\n';
}

asio::awaitable<void> ipc_connection(Socket socket, app::App& state, app::AppHandle app, std::string secret,
                                     LinkOptions options, std::shared_ptr<WaitingRoom> room) {
  LineInput input(socket);

  // The secret line has a time limit, and the connection a seat in the
  // waiting room until it is read; the timer, a drop from the room and this
  // task share the connection's strand, and `waiting` tells a late one to
  // leave the socket alone.
  auto waiting = std::make_shared<bool>(true);
  auto end_reading = [waiting, &socket] {
    if (!*waiting) return;
    asio::error_code ignored;
    socket.cancel(ignored);
    socket.shutdown(Socket::shutdown_receive, ignored);
  };
  asio::steady_timer limit(socket.get_executor());
  limit.expires_after(options.secret_wait);
  limit.async_wait([end_reading](const asio::error_code& ec) {
    if (!ec) end_reading();
  });
  struct EndWait {
    std::shared_ptr<bool> waiting;
    asio::steady_timer& limit;
    ~EndWait() {
      *waiting = false;
      limit.cancel();
    }
  };
  std::optional<std::string> first;
  {
    EndWait end_wait{waiting, limit};
    std::shared_ptr<void> seat =
        room->enter([end_reading, ex = socket.get_executor()] { asio::post(ex, end_reading); });
    first = co_await input.next();
  }
  if (!first || !text::is_valid_utf8(*first)) co_return;
  const nlohmann::json hello = parse_line(*first);
  std::string offered;
  if (hello.is_object()) {
    auto it = hello.find("secret");
    if (it != hello.end() && it->is_string()) offered = it->get<std::string>();
  }
  if (!secret_matches(offered, secret)) co_return;

  for (;;) {
    std::optional<std::string> line = co_await input.next();
    if (!line || !text::is_valid_utf8(*line)) co_return;
    const nlohmann::json request = parse_line(*line);
    std::string reply;
    try {
      nlohmann::json data = co_await ipc_handle_request(state, app, request);
      reply = reply_line(true, std::move(data));
    } catch (...) {
      reply = reply_line(false, current_error_text());
    }
    try {
      co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
  }
}

asio::awaitable<void> run_connection(Socket socket, app::App& state, app::AppHandle app, std::string secret,
                                     LinkOptions options, std::shared_ptr<WaitingRoom> room) {
  try {
    co_await ipc_connection(std::move(socket), state, std::move(app), std::move(secret), options, std::move(room));
  } catch (...) {
    // A connection ends quietly, whatever ended it.
  }
}

asio::awaitable<void> ipc_accept_loop(std::shared_ptr<Listener> listener, app::App& state, app::AppHandle app,
                                      std::string secret, LinkOptions options) {
  const std::uint32_t own_uid = platform::current_uid();
  for (;;) {
    // Each connection runs on a strand of its own, so its timer and its
    // reads never overlap.
    Socket socket(asio::make_strand(app.runtime->executor()));
    asio::error_code ec;
    co_await listener->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (!listener->acceptor.is_open() || ec == asio::error::operation_aborted) break;  // the link's drop
    if (ec) {
      // Out of descriptors (or any other failed accept): the client waits in
      // the queue while this pauses, and is accepted once descriptors are
      // free again. Ending here would refuse the game's own client for the
      // rest of the game.
      asio::steady_timer pause(listener->strand, options.out_of_descriptors_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!listener->acceptor.is_open()) break;
      continue;
    }
    try {
      if (platform::socket_peer_uid(socket.native_handle()) != own_uid) continue;
    } catch (const std::exception&) {
      continue;
    }
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, run_connection(std::move(socket), state, app, secret, options, listener->waiting),
                   asio::detached);
  }
  asio::error_code ignored;
  listener->acceptor.close(ignored);
}

}  // namespace

std::string random_hex(std::size_t n) {
  std::string bytes;
  try {
    bytes = platform::random_bytes(n);
  } catch (const std::exception&) {
    std::fputs("fatal internal error: system random source\n", stderr);
    std::abort();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool uuid_eq_ignoring_dashes(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '-') ++i;
    while (j < b.size() && b[j] == '-') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (lower(a[i]) != lower(b[j])) return false;
    ++i;
    ++j;
  }
}

fs::path link_folder(const fs::path& data_root) {
  if (auto dir = platform::env_var("XDG_RUNTIME_DIR"); dir && !dir->empty() && dir->front() == '/') return *dir;
  return data_root / "cache";
}

app::ClientPipe create_client_pipe(app::App& state, app::AppHandle app, LinkOptions options) {
  const fs::path folder = link_folder(state.data_root);
  const fs::path path = folder / ("tarnwick-" + random_hex(12) + ".sock");
  std::string secret = random_hex(32);
  std::error_code ec;
  fs::create_directories(folder, ec);  // a folder that cannot be made fails the bind below
  const int fd = platform::listen_unix_socket(path);
  auto listener = std::make_shared<Listener>(asio::make_strand(app.runtime->executor()), path, options.waiting_limit);
  try {
    listener->acceptor.assign(asio::local::stream_protocol(), fd);
  } catch (const std::exception& e) {
    ::close(fd);
    fs::remove(path, ec);
    throw Error(e.what());
  }
  asio::co_spawn(listener->strand, ipc_accept_loop(listener, state, app, secret, options), asio::detached);
  return {std::make_shared<launch::ClientLink>(path.string(), secret, listener), path.string(), secret};
}

}  // namespace tw::ipc

namespace tw::launch {

ClientLink::ClientLink(std::string pipe_name, std::string secret, std::shared_ptr<ipc::Listener> accept_task)
    : pipe_name_(std::move(pipe_name)), secret_(std::move(secret)), accept_task_(std::move(accept_task)) {}

ClientLink::~ClientLink() {
  if (!accept_task_) return;
  // The file goes at once, so from here on no client can connect; the
  // listener itself is closed on its strand, which ends the accept task.
  std::error_code ec;
  std::filesystem::remove(accept_task_->path, ec);
  asio::post(accept_task_->strand, [listener = accept_task_] {
    asio::error_code ignored;
    listener->acceptor.close(ignored);
  });
}

}  // namespace tw::launch
