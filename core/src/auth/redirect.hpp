#pragma once
// The loopback end of the browser sign-in: a tiny HTTP server on 127.0.0.1
// (and ::1 on the same port) that waits for the one redirect with which the
// browser comes back from the Microsoft sign-in page, answers it with a small
// page, and hands back the authorization code or the sign-in's error. Stray
// requests are answered and the wait goes on; no connection can hold it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

namespace tw::auth {

inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out after 5 minutes. Try again.";
inline constexpr std::string_view kSignInMismatch = "Sign-in reply did not match this request. Try again.";

struct RedirectLimits {
  // The whole wait, from when the browser was asked to open.
  std::chrono::milliseconds wait = std::chrono::minutes(5);
  // One connection's request head; an idle or slow connection is dropped
  // after it.
  std::chrono::milliseconds read = std::chrono::seconds(10);
};

class SignInListener : public std::enable_shared_from_this<SignInListener> {
 public:
  // Binds 127.0.0.1 on a port the system picks, and ::1 on the same port when
  // it can. Fails with "cannot open a local port for sign-in" over the cause.
  static std::shared_ptr<SignInListener> open(const asio::any_io_executor& executor);

  std::uint16_t port() const { return port_; }
  bool has_v6() const { return v6_.is_open(); }

  // Serves connections until one brings the redirect, then returns its code
  // or throws the sign-in's sentence; kSignInTimedOut when `limits.wait`
  // passes first. Connections are served side by side, so an idle one does
  // not delay the browser's real request. Once the wait has ended nothing
  // more is accepted.
  asio::awaitable<std::string> wait_for_code(std::string expected_state, RedirectLimits limits = {});

  // Closes both listeners; the port is free afterwards.
  void close();

  struct Wait;

 private:
  SignInListener(asio::strand<asio::any_io_executor> strand);

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::acceptor v4_;
  asio::ip::tcp::acceptor v6_;
  std::uint16_t port_ = 0;
};

// One complete HTTP/1.1 reply carrying the sign-in page with `message`.
std::string sign_in_reply(std::string_view message, int status);

// The query of a request target as form pairs (plus is a space, escapes
// decoded, the last value of a repeated key wins); throws when the target
// does not form a URL.
std::map<std::string, std::string> redirect_query(std::string_view target);

}  // namespace tw::auth
