/*
 * Checks the plain rules that refuse bench and instant launches without the client and that
 * replace borderless mode where it cannot be used.
 */
#include "launch/flow.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "instance/meta.hpp"

namespace tw::launch {
namespace {

TEST(LaunchFlowRefusal, ClientOnlyFeaturesAreRefusedWithoutTheClient) {
  EXPECT_EQ(client_refusal(true, false, false), kBenchNeedsClient);
  EXPECT_EQ(client_refusal(false, true, false), kInstantNeedsClient);
  EXPECT_EQ(client_refusal(true, false, true), std::nullopt);
  EXPECT_EQ(client_refusal(false, true, true), std::nullopt);
  EXPECT_EQ(client_refusal(false, false, false), std::nullopt);
}

TEST(LaunchFlowRefusal, BorderlessRuleLooksAtTheModeAndAOneDotVersion) {
  EXPECT_TRUE(borderless_needs_client("borderless", "1.21.4"));
  // Only the start of the version counts: "1." passes with nothing after the dot, "1" does not.
  EXPECT_TRUE(borderless_needs_client("borderless", "1."));
  EXPECT_FALSE(borderless_needs_client("borderless", "1"));
  EXPECT_FALSE(borderless_needs_client("borderless", "26.1"));
  EXPECT_FALSE(borderless_needs_client("Borderless", "1.21.4"));
  EXPECT_FALSE(borderless_needs_client("fullscreen", "1.21.4"));

  instance::InstanceMeta meta;
  meta.window_mode = "borderless";
  // The flag decides the outcome: the same stored mode gives windowed with it and stays borderless
  // without it.
  EXPECT_EQ(effective_window_mode(meta, true), "windowed");
  EXPECT_EQ(effective_window_mode(meta, false), "borderless");
}

}  // namespace
}  // namespace tw::launch
