/*
 * Checks how the result file of an FPS bench is read into an FpsResult. FpsCase writes the given
 * text to a temporary folder and calls read_fps_bench with a fixed clock, so times that fall back
 * to "now" are predictable. Missing or bad values are replaced one by one; only a missing file or
 * broken JSON gives no result.
 */
#include "launch/fps.hpp"

#include <gtest/gtest.h>

#include "record/record.hpp"
#include "support/clock.hpp"
#include "support/fixtures.hpp"

namespace tw::launch {
namespace {

// Supplies a preset and settings in place of the base class, whose readings leave the preset
// empty.
struct Readings : GameReadings {
  std::optional<std::string> detect_graphics_preset(const std::filesystem::path&) override { return "balanced"; }
  std::map<std::string, std::string> options_summary(const std::filesystem::path&) override {
    return {{"Render distance", "12"}};
  }
};

struct FpsCase {
  test::TempDir dir{"tw-fps"};
  test::ManualClock clock{1'717'200'000'000};
  instance::InstanceMeta meta;
  GameReadings none;
  FpsCase() { meta.minecraft = "1.21.4"; }
  // Without text nothing is written, but a file from an earlier call in the same case stays.
  std::optional<instance::FpsResult> read(std::optional<std::string> file, GameReadings* hooks = nullptr) {
    if (file) test::write_file(dir / "tarnwick-fpsbench.json", *file);
    return read_fps_bench(dir.path(), meta, hooks ? *hooks : none, clock);
  }
};

TEST(LaunchFpsResult, FewKeysTakeTheirDefaults) {
  FpsCase c;
  Readings readings;
  // low5 is a whole number and loses its fraction, 61.7 to 61, while avg keeps it.
  auto r = c.read(R"({"finished_ms":123,"avg":144.5,"low5":61.7,"window_width":2560,"window_height":1440})",
                  &readings);
  ASSERT_TRUE(r);
  EXPECT_EQ(record::write_json(*r),
            R"({"at_ms":123,"avg":144.5,"median":0.0,"low5":61,"min":0,"max":0,"samples":[],"render_distance":0,)"
            R"("window":"2560x1440","fullscreen":false,"mods":0,"minecraft":"1.21.4","java":"","hud":true,)"
            R"("preset":"balanced","settings":{"Render distance":"12"},"note":""})");
}

TEST(LaunchFpsResult, EachBadValueFallsBackAlone) {
  FpsCase c;
  // In samples, fractions, negatives and text are dropped, and 4294967297 is cut to 32 bits, which
  // leaves 1. Single numbers are clamped instead: 1e12 becomes 4294967295 and -20 becomes 0.
  auto r = c.read(R"({"finished_ms":-5,"avg":60,"samples":[60,61.5,-1,"x",62,4294967297],"max":1e12,"min":-20,)"
                  R"("mods":"7","hud":false,"fullscreen":1,"minecraft":"1.21.5","java":21,"render_distance":12.9})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at_ms, 1'717'200'000'000u);
  EXPECT_EQ(r->avg, 60.0);
  EXPECT_EQ(r->samples, (std::vector<std::uint32_t>{60, 62, 1}));
  EXPECT_EQ(r->max, 4294967295u);
  EXPECT_EQ(r->min, 0u);
  EXPECT_EQ(r->mods, 0u);
  EXPECT_FALSE(r->hud);
  EXPECT_FALSE(r->fullscreen);
  EXPECT_EQ(r->minecraft, "1.21.5");
  EXPECT_EQ(r->java, "");
  EXPECT_EQ(r->render_distance, 12u);
  EXPECT_FALSE(r->preset);
  // A time with a fraction is replaced by the clock's, like the negative one above.
  EXPECT_EQ(c.read(R"({"finished_ms":1.5})")->at_ms, 1'717'200'000'000u);
}

TEST(LaunchFpsResult, NoFileOrNoJson) {
  FpsCase c;
  EXPECT_FALSE(c.read(std::nullopt));
  EXPECT_FALSE(c.read("{nope"));
  // Valid JSON that is not an object still counts as a result, with each value at its default.
  for (const char* other : {"[]", "42"}) {
    auto r = c.read(other);
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->window, "0x0");
    EXPECT_TRUE(r->hud);
    EXPECT_EQ(r->minecraft, "1.21.4");
  }
}

}  // namespace
}  // namespace tw::launch
