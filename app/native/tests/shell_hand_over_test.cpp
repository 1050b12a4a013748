/*
 * Tests how a second start hands over to the launcher that is already running. reply_to makes the
 * running side's answer, RunningReply gathers that answer piece by piece on the asking side, and
 * HandOver decides from the outcome of a try and the time whether to ask again, end the start or
 * give up. Strings and made-up time points stand for the connection and the clock, so nothing here
 * waits.
 */
#include "shell/hand_over.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::shell {
namespace {

using namespace std::chrono_literals;

TEST(ShellHandOver, TheRunningLauncherAnswersOnlyTheFocusRequest) {
  struct Case {
    std::string request;
    std::optional<std::string> want;
  };
  // The newline completes the request: "focus" without it gets no answer, and what follows it is
  // ignored.
  const std::vector<Case> cases = {
      {"focus\n", "ok\nhttp://127.0.0.1:5000/\n"},
      {"focus\nand more", "ok\nhttp://127.0.0.1:5000/\n"},
      {"focus", std::nullopt},
      {"Focus\n", std::nullopt},
      {"", std::nullopt},
      {"open /etc/passwd\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to(c.request, "http://127.0.0.1:5000/\n"), c.want) << c.request;
  EXPECT_EQ(reply_to("focus\n", ""), "ok\n");
}

TEST(ShellHandOver, TheReplyIsAcknowledgedByAnythingAndSaysWhatFollowsTheAcknowledgement) {
  struct Case {
    std::vector<std::string> reads;
    Asked asked;
    std::optional<std::string> says;
  };
  // One byte is enough for acknowledged, but says() holds a value only once "ok" and its newline
  // are complete, however the pieces were cut.
  const std::vector<Case> cases = {
      {{}, Asked::silent, std::nullopt},
      {{"ok\n"}, Asked::acknowledged, ""},
      {{"o", "k", "\naddress"}, Asked::acknowledged, "address"},
      {{"no"}, Asked::acknowledged, std::nullopt},
      {{"ok"}, Asked::acknowledged, std::nullopt},
  };
  for (const auto& c : cases) {
    RunningReply reply;
    for (const auto& r : c.reads) EXPECT_TRUE(reply.take(r));
    EXPECT_EQ(reply.asked(), c.asked) << c.reads.size();
    EXPECT_EQ(reply.says(), c.says) << c.reads.size();
  }
}

TEST(ShellHandOver, TheReplyStopsAtFourKibibytes) {
  RunningReply reply;
  EXPECT_TRUE(reply.take("ok\n"));
  // 3 + 4092 makes 4095 bytes, one below the limit. The "b" brings it to 4096: it is still kept,
  // but take returns false to end the reading.
  EXPECT_TRUE(reply.take(std::string(4092, 'a')));
  EXPECT_FALSE(reply.take("b"));
  EXPECT_EQ(reply.says(), std::string(4092, 'a') + "b");
}

TEST(ShellHandOver, TriesEndWhenHeardWhenNobodyListensForASecondOrAtTheLimit) {
  using Next = HandOver::Next;
  struct Case {
    Asked asked;
    std::chrono::milliseconds at;
    Next want;
  };
  const std::vector<Case> cases = {
      {Asked::acknowledged, 0ms, Next::end_start},
      {Asked::acknowledged, 2950ms, Next::end_start},
      {Asked::acknowledged, 5000ms, Next::end_start},
      // The running launcher may not listen yet.
      {Asked::absent, 0ms, Next::ask_again},
      {Asked::absent, 999ms, Next::ask_again},
      {Asked::absent, 1000ms, Next::end_start},
      {Asked::silent, 0ms, Next::ask_again},
      {Asked::silent, 1000ms, Next::ask_again},
      {Asked::silent, 2899ms, Next::ask_again},
      // A pause would end past the limit.
      {Asked::silent, 2900ms, Next::give_up},
      {Asked::silent, 3000ms, Next::give_up},
      {Asked::silent, 60s, Next::give_up},
  };
  const HandOver::Clock::time_point start{};
  // Begins 10 s after the clock's zero, so the limits must be counted from the given start: 10 s +
  // 3 s gives a deadline of 13 s.
  const HandOver hand_over(start + 10s);
  EXPECT_EQ(hand_over.deadline(), start + 13s);
  for (const auto& c : cases)
    EXPECT_EQ(hand_over.after(c.asked, start + 10s + c.at), c.want)
        << static_cast<int>(c.asked) << " at " << c.at.count() << " ms";
}

}  // namespace
}  // namespace tw::shell
