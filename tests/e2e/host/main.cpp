// The launcher for end-to-end tests: the same application and page as
// `tarnwick-launcher --serve`, with every outside service replaced by a local
// fake (see fakes.hpp) and a browser stand-in for the sign-in. It prints the
// same "Serving http://127.0.0.1:PORT/?token=..." line and takes the same
// --port; the data directory comes from TARNWICK_DATA.
//
// The game it starts is the fake Java: unless FAKE_JAVA_SCRIPT names a script
// of its own, the game prints one line and stays up until it is stopped.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "app/process_start.hpp"
#include "e2e/host/fakes.hpp"
#include "e2e/host/media_player.hpp"
#include "shell/run.hpp"
#include "support/fixtures.hpp"
#include "support/hex.hpp"

namespace {

// Anything not meant for a local fake goes to a closed port and fails at
// once, so nothing leaves the machine whatever a test does.
void keep_traffic_local() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:9", 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::setenv(name, "127.0.0.1,localhost", 1);
}

void default_game_script(const std::filesystem::path& scratch) {
  if (const char* own = std::getenv("FAKE_JAVA_SCRIPT"); own && *own) return;
  const auto script = scratch / "game-script";
  tw::test::write_file(script, fmt::format("out {}\nsleep 600000\n", tw::test::to_hex("[e2e] fake game started\n")));
  ::setenv("FAKE_JAVA_SCRIPT", script.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  tw::app::mark_process_start();
  keep_traffic_local();
  std::unique_ptr<tw::e2e::FakeWorld> world;
  try {
    world = std::make_unique<tw::e2e::FakeWorld>(TW_E2E_FAKE_JAVA);
    default_game_script(world->scratch());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e host: cannot start the fakes: %s\n", e.what());
    return 101;
  }
  // Another application's player, when the test asks for one.
  auto media_player = tw::e2e::FakeMediaPlayer::from_environment();
  if (media_player && !media_player->ready()) {
    std::fprintf(stderr, "e2e host: the fake media player did not join the session bus\n");
    return 101;
  }
  tw::shell::RunOptions options = tw::shell::read_command_line(argc, argv);
  options.serve = true;
  options.endpoints = world->endpoints();
  options.opener = world->browser();
  ::setenv("TARNWICK_ONLINE", options.endpoints->online.c_str(), 1);
  return tw::shell::run_app(options);
}
