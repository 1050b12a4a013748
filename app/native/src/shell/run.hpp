#pragma once
// Process start and application assembly: the window (or, with --serve, the
// browser transport), the setup hook, the command dispatcher and the exit
// hook, and the failures that end start-up with exit code 101.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command.hpp"

#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "platform/opener.hpp"

namespace tw::shell {

struct RunOptions {
  bool serve = false;       // --serve: the browser transport, no window
  std::uint16_t port = 0;   // --port N with --serve; 0 picks a free port
  // Never set from the command line: a test host serves the same page (or
  // a bench host shows the same window) against local fakes through these.
  // Unset, the real services and the desktop's own opener.
  std::optional<http::Endpoints> endpoints;
  std::shared_ptr<platform::Opener> opener;
  // The shared HTTP client's options (a test CA for fakes served over TLS).
  http::ClientOptions http;
  // Serving only, and only for a test host: the host script in place of the
  // browser one, and commands of its own answered before the launcher's
  // (true when it answered; the handle's events reach the page's streams).
  std::optional<std::string> host_script;
  std::function<bool(app::Invocation&, const app::AppHandle& app)> test_commands;
  // Window only, and only for a bench host: given the window's path to the
  // command table, returns the one the window calls instead (the host sees
  // the page's commands and may send its own the same way).
  using CommandPath = std::function<bool(app::Invocation)>;
  std::function<CommandPath(CommandPath)> wrap_window_commands;
};

// The only arguments the launcher reads; everything else is ignored.
RunOptions read_command_line(int argc, char** argv);

// Runs the launcher until its window closes (or, serving, until SIGINT or
// SIGTERM); returns the process exit code.
int run_app(const RunOptions& options);

}  // namespace tw::shell
