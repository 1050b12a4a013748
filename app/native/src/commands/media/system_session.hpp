#pragma once
// The system's media session as the page and the in-game link see it: the
// MPRIS view of the launcher, its cover (the page's at its own size, the
// link's 64 by 64) and its controls; and the watch that tells the page when
// to read it again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "platform/mpris.hpp"

namespace tw::app {

class SystemMediaSession : public MediaSession {
 public:
  asio::awaitable<std::optional<music::MediaNow>> page_now(CommandContext ctx) override;
  asio::awaitable<std::optional<std::string>> page_cover(CommandContext ctx) override;
  asio::awaitable<void> page_control(CommandContext ctx, std::string action,
                                     std::optional<std::uint64_t> position_ms) override;
  std::optional<music::MediaNow> reading() override;
  asio::awaitable<std::optional<std::string>> cover_data_url(CommandContext ctx) override;
  void control(const std::string& action, std::optional<std::uint64_t> position_ms) override;
  View view() override;
  // Calls `changed`, on a thread of its own, whenever what the session
  // shows may have changed (a player came or went, changed its item, state
  // or controls, or jumped), from MPRIS's own signals, until the returned
  // watch goes; none without a session bus.
  std::unique_ptr<platform::MprisWatch> watch(std::function<void()> changed);
  bool watching() const override { return watching_.load(); }

 private:
  std::atomic<bool> watching_{false};
};

}  // namespace tw::app
