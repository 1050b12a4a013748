/*
 * Words both sides of the focus exchange and decides, from how a try ended and the time, whether a
 * later start asks again.
 */
#include "shell/hand_over.hpp"

namespace tw::shell {

std::optional<std::string> reply_to(std::string_view request, std::string_view answer) {
  if (!request.starts_with(kFocusRequest)) return std::nullopt;
  std::string reply(kAcknowledgement);
  reply += answer;
  return reply;
}

bool RunningReply::take(std::string_view bytes) {
  text_ += bytes;
  return text_.size() < kMost;
}

std::optional<std::string> RunningReply::says() const {
  if (!text_.starts_with(kAcknowledgement)) return std::nullopt;
  return text_.substr(kAcknowledgement.size());
}

HandOver::Next HandOver::after(Asked asked, Clock::time_point now) const {
  if (asked == Asked::acknowledged) return Next::end_start;
  if (asked == Asked::absent && now - start_ >= kAbsentFor) return Next::end_start;
  // The pause counts too: a silent try ending 2900 ms after the start gives up, as the next would
  // begin at the deadline.
  if (now + kPause >= deadline()) return Next::give_up;
  return Next::ask_again;
}

}  // namespace tw::shell
