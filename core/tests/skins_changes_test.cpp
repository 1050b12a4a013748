#include "skins/changes.hpp"

#include <gtest/gtest.h>

#include "support/clock.hpp"

namespace tw::skins {
namespace {

TEST(SkinChanges, OneEntryPerPlayerWhateverTheUuidsForm) {
  SkinChanges changes;
  test::ManualClock clock;
  clock.set_unix_ms(1000);
  record_skin_change(changes, "0AF1C3D2-E4F5-A6B7-C8D9-E0F1A2B3C4D5", std::filesystem::path("/s/skin-a.png"), "slim",
                     false, clock);
  clock.set_unix_ms(2000);
  record_skin_change(changes, "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5", std::nullopt, "classic", false, clock);
  EXPECT_EQ(changes.copy().size(), 1u);
  const auto entry = skin_change_of(changes, "0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5");
  ASSERT_TRUE(entry);
  // A model change keeps the file of the upload before it.
  EXPECT_EQ(entry->file, std::filesystem::path("/s/skin-a.png"));
  EXPECT_EQ(entry->variant, "classic");
  EXPECT_EQ(entry->at_ms, 2000u);
  EXPECT_FALSE(entry->reset);
  EXPECT_EQ(changes.copy().begin()->first, "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5");
  EXPECT_FALSE(skin_change_of(changes, "someone-else"));
}

TEST(SkinChanges, AResetForgetsTheFileUntilTheNextUpload) {
  SkinChanges changes;
  test::ManualClock clock;
  record_skin_change(changes, "u", std::filesystem::path("/s/skin-a.png"), "slim", false, clock);
  record_skin_change(changes, "u", std::filesystem::path("/s/skin-b.png"), std::nullopt, true, clock);
  auto entry = skin_change_of(changes, "u");
  EXPECT_FALSE(entry->file);
  EXPECT_FALSE(entry->variant);
  EXPECT_TRUE(entry->reset);
  record_skin_change(changes, "u", std::nullopt, "slim", false, clock);
  entry = skin_change_of(changes, "U");
  EXPECT_FALSE(entry->file);
  EXPECT_EQ(entry->variant, "slim");
  EXPECT_FALSE(entry->reset);
  record_skin_change(changes, "u", std::filesystem::path("/s/skin-c.png"), "classic", false, clock);
  record_skin_change(changes, "u", std::nullopt, "slim", false, clock);
  EXPECT_EQ(skin_change_of(changes, "u")->file, std::filesystem::path("/s/skin-c.png"));
  clock.set_unix_ms(-5);
  record_skin_change(changes, "u", std::nullopt, std::nullopt, false, clock);
  EXPECT_EQ(skin_change_of(changes, "u")->at_ms, 0u);
}

}  // namespace
}  // namespace tw::skins
