#pragma once
// What the tests of the system media session share: a private session bus
// with fake players on it, a playing track's state, and the sizes of the
// PNG data URLs the session's covers come as.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "image/codec.hpp"
#include "music/media_session.hpp"
#include "support/fake_mpris.hpp"

namespace tw::test {

inline FakePlayerState track(std::string title, std::string status) {
  FakePlayerState s;
  s.title = std::move(title);
  s.artists = std::vector<std::string>{"Artist"};
  s.album = "Album";
  s.status = std::move(status);
  s.length_us = 200'000'000;
  s.position_us = 61'500'000;
  s.track_id = "/org/example/track/1";
  return s;
}

struct MediaSessionTest : ::testing::Test {
  PrivateSessionBus bus;
  music::MediaSession session{"tarnwick-launcher"};

  std::unique_ptr<FakeMprisPlayer> player(std::string id, test::FakePlayerState state) {
    auto p = std::make_unique<FakeMprisPlayer>(bus.address(), std::move(id), std::move(state));
    EXPECT_TRUE(p->ready());
    return p;
  }

  // A player that plays and never answers a call.
  std::unique_ptr<FakeMprisPlayer> hung_player() {
    auto state = track("Song", "Playing");
    state.hang = true;
    return player("stuck", state);
  }
  // `n` of them, named before "vlc".
  std::vector<std::unique_ptr<FakeMprisPlayer>> silent_players(int n) {
    std::vector<std::unique_ptr<FakeMprisPlayer>> out;
    for (int i = 0; i < n; ++i) {
      auto state = track("Silent", "Playing");
      state.hang = true;
      out.push_back(player("silent" + std::to_string(100 + i), state));
    }
    return out;
  }
};

inline std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + base64::encode(bytes);
}

// Width and height from the header of a PNG data URL; none for anything else.
inline std::optional<std::pair<int, int>> png_size_of(const std::optional<std::string>& url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!url || !url->starts_with(kPrefix)) return std::nullopt;
  const std::string png = base64::decode(url->substr(kPrefix.size()));
  if (image::sniff(png) != image::Format::png) return std::nullopt;
  const image::Header h = image::read_header(png);
  return std::pair{h.width, h.height};
}

}  // namespace tw::test
