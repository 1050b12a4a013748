#pragma once
// The in-game link: one Unix stream socket per launch, through which the
// in-game client of that game asks the launcher for accounts, skins, theme,
// presence, shares and music. The socket is owner-only and refuses peers of
// another user; the first line of every connection must carry the launch's
// secret, then each line is one request answered by one line. This file is
// the transport; what the requests do is ipc_handle_request's
// (ipc/requests.hpp).
//
// Wire format: UTF-8 lines ended by LF (a CR before the LF goes with it;
// text after the last LF counts as a last line); at most 65,536 bytes are
// read per connection, across all lines; a line that is not UTF-8 ends the
// connection; a line that is not JSON is the request null. Replies are
// {"data":...,"ok":true} or {"error":"...","ok":false}, compact, with the
// members of every object in byte order of their names. Nothing else is
// ever written: no greeting, no answer to the secret line.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/services.hpp"

namespace tw::ipc {

// Input read per connection, the secret line included.
inline constexpr std::size_t kInputLimit = 65'536;

struct LinkOptions {
  // How long a new connection may take to send its secret line; an idle
  // connection is closed after it.
  std::chrono::milliseconds secret_wait{std::chrono::seconds(10)};
  // How many connections may wait for their secret line at once; one more
  // drops the one that has waited longest, so idle connections cannot use
  // up the process's descriptors, and a client that speaks at once still
  // gets in.
  std::size_t waiting_limit = 64;
  // How long accepting pauses when the process is out of descriptors,
  // before it tries again.
  std::chrono::milliseconds out_of_descriptors_pause{std::chrono::milliseconds(100)};
};

struct Listener;

}  // namespace tw::ipc

namespace tw::launch {

// One in-game link: the socket's path, the launch's secret and the task that
// accepts clients. Dropping it removes the socket file and closes the
// listener, so no new client gets in; connections already made go on until
// they end by themselves.
class ClientLink {
 public:
  ClientLink(std::string pipe_name, std::string secret, std::shared_ptr<ipc::Listener> accept_task);
  ~ClientLink();
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  const std::string& pipe_name() const { return pipe_name_; }
  const std::string& secret() const { return secret_; }

 private:
  std::string pipe_name_;
  std::string secret_;
  std::shared_ptr<ipc::Listener> accept_task_;
};

}  // namespace tw::launch

namespace tw::ipc {

// `n` bytes of the system's random source as 2n lower-case hex digits. A
// random source that fails ends the process: nothing can be trusted then.
std::string random_hex(std::size_t n);

// Equal once every "-" is gone, with A-Z counted equal to a-z.
bool uuid_eq_ignoring_dashes(std::string_view a, std::string_view b);

// Where link sockets are made: $XDG_RUNTIME_DIR when it is set and
// absolute, else the data directory's `cache` folder.
std::filesystem::path link_folder(const std::filesystem::path& data_root);

// Opens a new link: "tarnwick-" and 24 random hex digits, ".sock", in
// `link_folder`, with a new 64-digit secret, and starts accepting clients.
// Throws when the socket cannot be made (the path too long for a socket
// address included). The accept task and its connections hold `state` and
// `app`; both must outlive them.
app::ClientPipe create_client_pipe(app::App& state, app::AppHandle app, LinkOptions options = {});

}  // namespace tw::ipc
