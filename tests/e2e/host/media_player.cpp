/*
 * Builds a fake MPRIS player from environment variables and, when a calls file is named, mirrors
 * the calls it receives into that file. A background thread polls the player for its call list
 * until the destructor stops it.
 */
#include "e2e/host/media_player.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace tw::e2e {

// An empty title or bus address counts as unset; without a calls file the player still runs,
// unrecorded.
std::unique_ptr<FakeMediaPlayer> FakeMediaPlayer::from_environment() {
  const char* title = std::getenv("FAKE_MPRIS_TITLE");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!title || !*title || !bus || !*bus) return nullptr;
  const char* calls = std::getenv("FAKE_MPRIS_CALLS");
  return std::make_unique<FakeMediaPlayer>(bus, title, calls ? calls : "");
}

FakeMediaPlayer::FakeMediaPlayer(const std::string& bus, const std::string& title, std::filesystem::path calls_file)
    : calls_file_(std::move(calls_file)) {
  test::FakePlayerState state;
  state.title = title;
  state.artists = std::vector<std::string>{"Fen Harrow"};
  state.album = "Night Roads";
  // In microseconds: 215 s is 3:35, with playback 30 s in.
  state.length_us = 215'000'000;
  state.position_us = 30'000'000;
  state.track_id = "/org/mpris/MediaPlayer2/track/1";
  player_ = std::make_unique<test::FakeMprisPlayer>(bus, "spotify", std::move(state));
  // Started last, because the thread reads player_ at once.
  if (!calls_file_.empty()) writer_ = std::thread([this] { write_calls(); });
}

FakeMediaPlayer::~FakeMediaPlayer() {
  stop_ = true;
  // Joined before the members go, since the thread uses them; the wait includes any remaining 50
  // ms sleep.
  if (writer_.joinable()) writer_.join();
}

// Whole lists only: written aside and renamed, so a reader never sees half.
void FakeMediaPlayer::write_calls() {
  std::size_t written = 0;
  while (!stop_) {
    auto calls = player_->calls();
    // Only a changed count triggers a rewrite, so no file appears before the first call.
    if (calls.size() != written) {
      std::string text;
      for (const auto& c : calls) text += c + "\n";
      const auto aside = std::filesystem::path(calls_file_.string() + ".part");
      test::write_file(aside, text);
      std::error_code ec;
      std::filesystem::rename(aside, calls_file_, ec);
      written = calls.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tw::e2e
