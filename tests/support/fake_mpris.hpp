#pragma once
// A session D-Bus of the test's own (a dbus-daemon started for it, its
// address in DBUS_SESSION_BUS_ADDRESS while it lives) and media players on
// it written with GDBus: each publishes `org.mpris.MediaPlayer2.{id}` with
// the properties the test gives, records the transport calls it receives,
// and can fail them or leave every call unanswered.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/env.hpp"

namespace tw::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool available() const { return !address_.empty(); }
  // Why there is no bus, for the skip message.
  const std::string& reason() const { return reason_; }
  const std::string& address() const { return address_; }

 private:
  void* process_ = nullptr;  // GSubprocess
  std::string address_;
  std::string reason_;
  std::unique_ptr<ScopedEnv> env_;
};

// Skips the test, saying why, when no dbus-daemon could be started.
#define TW_REQUIRE_SESSION_BUS(bus) \
  if (!(bus).available()) GTEST_SKIP() << (bus).reason()

// A session bus that lets a client in only `auth_delay` after it asked, and
// then never answers a message (the bus's Hello included): a unix socket of
// its own in `folder`, served on a thread of its own.
class SlowAuthBus {
 public:
  SlowAuthBus(const std::string& folder, std::chrono::milliseconds auth_delay);
  ~SlowAuthBus();
  SlowAuthBus(const SlowAuthBus&) = delete;
  SlowAuthBus& operator=(const SlowAuthBus&) = delete;

  const std::string& address() const { return address_; }
  // How many clients got past authentication and began sending messages.
  int begun() const { return begun_.load(); }

 private:
  void serve();
  void serve_client(int fd);
  // Waits for `fd` to be readable until `limit`; false on stop or time-out.
  bool wait_readable(int fd, std::chrono::milliseconds limit) const;

  std::string path_;
  std::string address_;
  std::chrono::milliseconds auth_delay_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<int> begun_{0};
  std::thread thread_;
};

struct FakePlayerState {
  std::string status = "Playing";
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> artists;
  std::optional<std::string> album;
  std::optional<std::int64_t> length_us;
  std::optional<std::string> art_url;
  std::optional<std::string> track_id;
  std::optional<std::int64_t> position_us;
  // `Identity` of `org.mpris.MediaPlayer2`; none: the property is missing.
  std::optional<std::string> identity;
  bool can_go_next = true;
  bool can_go_previous = true;
  bool can_seek = true;
  bool can_pause = true;
  bool can_control = true;
  // Every call, property reads included, is left unanswered.
  bool hang = false;
  // Transport calls fail with this D-Bus error name and message.
  std::optional<std::pair<std::string, std::string>> fail_calls;
};

class FakeMprisPlayer {
 public:
  FakeMprisPlayer(const std::string& bus_address, std::string app_id, FakePlayerState state);
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  // False when the player could not join the bus or take its name.
  bool ready() const { return ready_; }
  // Changes the state and, as a player does, signals PropertiesChanged.
  void change(const std::function<void(FakePlayerState&)>& f);
  // A jump: the new position and the Seeked signal.
  void seeked(std::int64_t position_us);
  // The transport calls received, in order: "Next", "Previous", "PlayPause",
  // "SetPosition {track} {µs}", "Seek {µs}".
  std::vector<std::string> calls() const;
  // How many times the properties were asked for.
  int property_reads() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool ready_ = false;
};

}  // namespace tw::test
