#pragma once
// The browser transport: the same page, commands and events for an ordinary
// browser over 127.0.0.1. Below a random prefix of this run (`/tw-…/`) the
// page, its host script, `POST ipc/<command>`, the event stream `events`
// and `asset/<encoded path>` are served on a random (or chosen) port, and
// every request must carry this run's random token (cookie `tw_token` or
// header `X-TW-Token`) and name this server as its Host (and Origin, when it
// has one). The first visit to `PREFIX?token=TOKEN` sets the cookie for the
// prefix only: cookies do not tell ports apart, so one for all of
// 127.0.0.1 would reach every other server there. It is a transport, not a
// second API: commands go to the same dispatcher as the window's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "report/events.hpp"
#include "shell/asset_scope.hpp"
#include "shell/page_files.hpp"

namespace tw::shell {

// Hands one invocation from the page to the commands; false when no command
// has that name (the transport then answers "Command {} not found").
using InvokeFn = std::function<bool(app::Invocation)>;

// Commands take small JSON: a larger body is answered 413 unread.
inline constexpr std::size_t max_command_body_bytes = 1024 * 1024;

// What keeps local clients without the token (or just slow ones) from
// holding the transport.
struct TransportLimits {
  // A request's head, and a command's body, must have arrived this long
  // after the connection (or its previous answer); a kept-alive connection
  // idle for as long is closed.
  std::chrono::milliseconds request_deadline{10'000};
  // Open connections at most, event streams apart. At the cap a new
  // connection replaces the oldest one still waiting for a request (kept
  // alive after an answer before one that has sent nothing yet); when none
  // waits it is answered 503 and closed.
  std::size_t max_connections = 32;
  // Open event streams at most. A stream holds its connection for as long
  // as its page is open, so streams never take the slots of requests, and
  // none is ever closed to make room; one beyond these is answered 503,
  // which the page reads and then tries again.
  std::size_t max_streams = 32;
  // Bytes of events at most waiting for one stream (the one being written
  // included). A stream further behind is closed: its page opens it again
  // and reads afresh what it missed. A single larger event still goes out.
  std::size_t max_stream_backlog_bytes = 16 * 1024 * 1024;
};

class BrowserTransport final : public report::EventSink, public app::MainWindowControl {
 public:
  BrowserTransport(const PageTable& page, const AssetScope& assets, InvokeFn invoke, TransportLimits limits = {});
  ~BrowserTransport() override;
  BrowserTransport(const BrowserTransport&) = delete;
  BrowserTransport& operator=(const BrowserTransport&) = delete;

  // Replaces the host script served to the page (the browser variant unless
  // set); only before `start`.
  void set_host_script(std::string text);

  // Listens on 127.0.0.1:`port` (0: any free port) and serves on a thread of
  // its own; commands are handed over, one at a time, on a second thread.
  // Throws tw::Error when the port cannot be had.
  void start(std::uint16_t port = 0);
  // Ends serving; open connections are closed. Also done by the destructor.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  // "/tw-…/": where everything of this run is served.
  const std::string& prefix() const;
  // "http://127.0.0.1:PORT/tw-…/?token=TOKEN"
  std::string address() const;

  // Sends the event to every open event stream, in the order emitted.
  void emit(std::string_view event, std::string payload_json) override;

  // A browser tab is no window the launcher may minimise: nothing is done,
  // so a launch never believes it minimised anything.
  bool is_minimized() override { return false; }
  bool minimize() override { return false; }
  void restore() override {}
  void set_webview_low_memory(bool) override {}

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::shell
