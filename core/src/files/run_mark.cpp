/*
 * Makes the random token that identifies this run, builds marks from it and sorts marks found on
 * disk by whose they are. The token lives in one static buffer guarded by a small atomic state,
 * and a fork resets that state in the child. Reading a mark strips an optional number, then tries
 * the token form and finally the process id form.
 */
#include "files/run_mark.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <thread>

#include "base/digest.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"

namespace tw::files {

namespace {

constexpr std::string_view kTokenPrefix = "tw";
constexpr std::size_t kTokenDigits = 16;
constexpr std::size_t kTokenSize = kTokenPrefix.size() + kTokenDigits;

// Made without a lock, so a child forked while another thread made it
// starts from nothing rather than from a held lock.
enum : int { kNone, kMaking, kReady };
// Goes from kNone to kMaking to kReady. Only the thread that wins the first step writes
// `token_text`, and the release store of kReady publishes those bytes to the acquire load in
// `run_token`.
std::atomic<int> token_state{kNone};
std::array<char, kTokenSize> token_text{};

void forget_token() noexcept { token_state.store(kNone, std::memory_order_relaxed); }

bool is_token(std::string_view s) {
  return s.size() == kTokenSize && s.starts_with(kTokenPrefix) &&
         std::all_of(s.begin() + kTokenPrefix.size(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view run_token() {
  // Registered once, before this process makes its first token, so a child forked later finds the
  // state reset and draws its own.
  static const int watched = ::pthread_atfork(nullptr, nullptr, &forget_token);
  (void)watched;
  for (;;) {
    int state = token_state.load(std::memory_order_acquire);
    if (state == kReady) return std::string_view(token_text.data(), token_text.size());
    if (state == kNone && token_state.compare_exchange_strong(state, kMaking, std::memory_order_acq_rel)) {
      std::string hex;
      try {
        // 8 random bytes give 16 hex digits, which with the two-letter prefix fill the 18
        // characters of `token_text` exactly.
        hex = digest::to_hex(platform::random_bytes(kTokenDigits / 2));
      } catch (...) {
        // Without this step back, the threads yielding below would wait forever on kMaking; now
        // one of them, or a later call, tries again.
        token_state.store(kNone, std::memory_order_release);
        throw;
      }
      std::copy(kTokenPrefix.begin(), kTokenPrefix.end(), token_text.begin());
      std::copy(hex.begin(), hex.end(), token_text.begin() + kTokenPrefix.size());
      token_state.store(kReady, std::memory_order_release);
      continue;
    }
    std::this_thread::yield();
  }
}

std::string numbered_mark(std::uint64_t n) {
  std::string out(run_token());
  out += '-';
  out += std::to_string(n);
  return out;
}

Whose whose_mark(std::string_view mark) noexcept {
  if (const auto dash = mark.find('-'); dash != std::string_view::npos) {
    const std::string_view n = mark.substr(dash + 1);
    // 20 digits is the length of 18446744073709551615, the largest number `numbered_mark` can
    // write.
    if (!all_digits(n) || n.size() > 20) return Whose::not_a_mark;
    mark = mark.substr(0, dash);
  }
  if (is_token(mark)) {
    try {
      return mark == run_token() ? Whose::this_run : Whose::another_run;
    } catch (...) {
      // No token of its own: nothing can be this run's.
      return Whose::another_run;
    }
  }
  if (!all_digits(mark)) return Whose::not_a_mark;
  long pid = 0;
  const auto [end, ec] = std::from_chars(mark.data(), mark.data() + mark.size(), pid);
  // All digits but too large for a long: counted as live, so the file is not taken for an ended
  // run's.
  if (ec != std::errc() || end != mark.data() + mark.size()) return Whose::live_process;  // no process has it
  if (pid == platform::process_id() || platform::process_is_gone(pid)) return Whose::dead_process;
  return Whose::live_process;
}

}  // namespace tw::files
