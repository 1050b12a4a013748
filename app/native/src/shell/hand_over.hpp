#pragma once
// What a later start and the running launcher say to each other over the
// instance socket, and when the later start stops asking, apart from the
// socket and the clock: single_instance.cpp does the I/O and the waiting.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

inline constexpr std::string_view kFocusRequest = "focus\n";
inline constexpr std::string_view kAcknowledgement = "ok\n";

// The running launcher's reply to a request: the acknowledgement and its
// answer when it is the focus request, nothing for anything else.
std::optional<std::string> reply_to(std::string_view request, std::string_view answer);

// How one try at the running launcher ended.
enum class Asked { acknowledged, silent, absent };

// The reply a later start collects, at most 4 KiB of it.
class RunningReply {
 public:
  static constexpr std::size_t kMost = 4096;
  // Takes what one read brought; false once enough has come.
  bool take(std::string_view bytes);
  // Acknowledged once anything came back.
  Asked asked() const { return text_.empty() ? Asked::silent : Asked::acknowledged; }
  // What the running launcher said past its acknowledgement; nothing when
  // the reply did not start with one.
  std::optional<std::string> says() const;

 private:
  std::string text_;
};

// A later start's tries, all together bounded: one that holds the lock but
// does not answer (stopped, hung) must not keep the start waiting for
// minutes. The running launcher may hold the lock a moment before it
// listens; one that was given another runtime folder never listens here,
// and the start just ends.
class HandOver {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLimit{3000};
  static constexpr std::chrono::milliseconds kPause{100};
  static constexpr std::chrono::milliseconds kAbsentFor{1000};

  enum class Next {
    end_start,  // the running launcher heard it, or does not listen here
    ask_again,  // after a pause of kPause
    give_up,    // the running launcher is not answering
  };

  explicit HandOver(Clock::time_point start) : start_(start) {}
  Clock::time_point deadline() const { return start_ + kLimit; }
  Next after(Asked asked, Clock::time_point now) const;

 private:
  Clock::time_point start_;
};

}  // namespace tw::shell
