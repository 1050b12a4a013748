/*
 * Checks the decisions behind a game started before it is shown: how old it may get, which of two
 * claims on a shared atomic cell wins, what text it is told and which instance is picked. Apart
 * from that cell, the tests pass plain values in and compare results, with no process or file
 * involved.
 */
#include "launch/warm.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::launch {
namespace {

TEST(WarmDecisions, AgeLimitAndAClockSetBack) {
  // The limit is six hours, 21,600,000 ms, and an age of exactly that is already too old.
  EXPECT_TRUE(young_enough(1'000 + 21'599'999, 1'000));
  EXPECT_FALSE(young_enough(1'000 + 21'600'000, 1'000));
  // 5 - 10 would wrap round in unsigned arithmetic; the age stops at 0 instead, so the start
  // counts as young.
  EXPECT_EQ(warm_age_ms(5, 10), 0u);
  EXPECT_TRUE(young_enough(5, 10));
}

TEST(WarmDecisions, HandoverAndUnseenExitClaimTheCellOnce) {
  // 0 means nobody has claimed yet, so a handover at time 0 has to store 1 instead.
  std::atomic<std::uint64_t> shown{0};
  EXPECT_TRUE(claim_handover(shown, 0));  // a clock before 1970 still marks it shown
  EXPECT_EQ(shown.load(), 1u);
  EXPECT_EQ(claim_unseen_exit(shown), 1u);  // the watcher then records a shown run
  EXPECT_FALSE(claim_handover(shown, 7));
  EXPECT_EQ(shown.load(), 1u);

  std::atomic<std::uint64_t> gone{0};
  EXPECT_EQ(claim_unseen_exit(gone), std::nullopt);
  EXPECT_FALSE(claim_handover(gone, 7));  // too late: the game ended unseen
  EXPECT_EQ(gone.load(), kGoneUnseen);
}

TEST(WarmDecisions, FingerprintControlTextAndPick) {
  EXPECT_EQ(fingerprint_text("inst", "", "system", "{\"a\":1}"), "inst||system|{\"a\":1}");
  EXPECT_EQ(control_text("windowed"), "show");
  for (const char* mode : {"fullscreen", "borderless", "Windowed", ""}) EXPECT_EQ(control_text(mode), "show fullscreen");
  EXPECT_EQ(control_file_path("/d/inst"), std::filesystem::path("/d/inst/.tarnwick-instant"));

  auto meta = [](std::string id, bool client, std::optional<std::uint64_t> played) {
    instance::InstanceMeta m;
    m.id = std::move(id);
    m.tarnwick_client = client;
    m.last_played_ms = played;
    return m;
  };
  // "plain" has the latest time but lacks the client and "new" was never played, so 5 beats 3.
  EXPECT_EQ(pick_warm_instance({meta("new", true, std::nullopt), meta("plain", false, 9), meta("played", true, 5),
                                meta("older", true, 3)}),
            "played");
  EXPECT_EQ(pick_warm_instance({meta("new", true, std::nullopt)}), std::nullopt);
  EXPECT_EQ(pick_warm_instance({}), std::nullopt);
}

}  // namespace
}  // namespace tw::launch
