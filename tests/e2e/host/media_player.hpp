#pragma once
// A media player of another application for the end-to-end tests: when
// FAKE_MPRIS_TITLE is set, one "spotify" MPRIS player plays that title on the
// session bus named in DBUS_SESSION_BUS_ADDRESS, and every transport call it
// receives is written, one a line, to the file named in FAKE_MPRIS_CALLS.

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/fake_mpris.hpp"

namespace tw::e2e {

class FakeMediaPlayer {
 public:
  // Null when the environment asks for no player.
  static std::unique_ptr<FakeMediaPlayer> from_environment();

  FakeMediaPlayer(const std::string& bus, const std::string& title, std::filesystem::path calls_file);
  ~FakeMediaPlayer();
  FakeMediaPlayer(const FakeMediaPlayer&) = delete;
  FakeMediaPlayer& operator=(const FakeMediaPlayer&) = delete;

  bool ready() const { return player_->ready(); }

 private:
  void write_calls();

  std::unique_ptr<test::FakeMprisPlayer> player_;
  std::filesystem::path calls_file_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace tw::e2e
