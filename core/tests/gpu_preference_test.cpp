/*
 * Drives the graphics preference store against a temporary folder tree that holds two Java
 * programs at different depths. Each case passes the store path and the runtimes folder to the
 * query and apply calls, then checks their JSON summary or the entries kept per program. The
 * fixture builds a fresh tree for each test, and the store does not exist until something writes
 * it.
 */
#include "gpu/preference.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::gpu {
namespace {

namespace fs = std::filesystem;

struct GpuPreference : ::testing::Test {
  test::TempDir dir;
  fs::path store = dir / "config" / "tarnwick" / "gpu-preferences";
  fs::path runtimes = dir / "data" / "runtimes";

  void SetUp() override {
    // The two programs lie at different depths, so the search has to look below a runtime's top
    // folder.
    test::write_file(runtimes / "temurin-21" / "jdk-21" / "bin" / "java", "");
    test::write_file(runtimes / "temurin-17" / "bin" / "java", "");
    test::write_file(runtimes / "loose.tar.gz", "");  // a file yields no program
    fs::create_directories(runtimes / "empty");
  }
  std::vector<std::string> programs() const {
    return {(runtimes / "temurin-17" / "bin" / "java").string(),
            (runtimes / "temurin-21" / "jdk-21" / "bin" / "java").string()};
  }
  // Lets a test compare the found programs without relying on the order of the folder walk;
  // programs() is already in sorted order, 17 before 21.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(GpuPreference, NoRuntimesFolderMeansNoPrograms) {
  const fs::path none = dir / "none";
  EXPECT_EQ(record::write_json(query_gpu_preference(store, none)), R"({"fast":false,"programs":0})");
  EXPECT_EQ(record::write_json(apply_gpu_preference(store, none, true)), R"({"fast":false,"programs":0})");
  // Even switching on leaves no store file behind when there is no program to mark.
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(GpuPreference, FastMarksEveryProgramAndOffIsRemovesIt) {
  EXPECT_EQ(sorted(find_java_programs(runtimes)), programs());
  EXPECT_EQ(record::write_json(apply_gpu_preference(store, runtimes, true)), R"({"fast":true,"programs":2})");
  for (const auto& p : programs()) EXPECT_EQ(read_gpu_preference(store, p), std::string(kFastValue));
  EXPECT_TRUE(query_gpu_preference(store, runtimes).fast);

  // One unmarked program out of two is enough to make the whole answer false.
  delete_gpu_preference(store, programs()[0]);  // removed by hand
  EXPECT_FALSE(query_gpu_preference(store, runtimes).fast);

  write_gpu_preference(store, programs()[0], "SwapEffectUpgradeEnable=1;GpuPreference=2;");
  EXPECT_TRUE(query_gpu_preference(store, runtimes).fast);
  // The first value lacks the closing semicolon and the second has another number; neither counts
  // as fast.
  for (const char* other : {"GpuPreference=2", "GpuPreference=1;"}) {
    write_gpu_preference(store, programs()[0], other);
    EXPECT_FALSE(query_gpu_preference(store, runtimes).fast) << other;
  }

  // Switching on replaces the whole value, so the other setting written here is gone afterwards.
  write_gpu_preference(store, programs()[0], "SwapEffectUpgradeEnable=1;");
  apply_gpu_preference(store, runtimes, true);
  EXPECT_EQ(read_gpu_preference(store, programs()[0]), std::string(kFastValue));
  EXPECT_EQ(record::write_json(apply_gpu_preference(store, runtimes, false)), R"({"fast":false,"programs":2})");
  for (const auto& p : programs()) EXPECT_FALSE(read_gpu_preference(store, p));
  EXPECT_EQ(record::write_json(apply_gpu_preference(store, runtimes, false)), R"({"fast":false,"programs":2})");
}

TEST_F(GpuPreference, AStoreThatCannotBeWrittenFailsTheSwitch) {
  // A plain file at the store's parent path keeps the folder from being created.
  test::write_file(dir / "config" / "tarnwick", "a file where the folder should be");
  const std::string error = test::error_of([&] { apply_gpu_preference(store, runtimes, true); });
  EXPECT_EQ(error.rfind("The system did not take the graphics setting: ", 0), 0u) << error;
}

TEST_F(GpuPreference, OffloadVariablesOnlyForAProgramMarkedFast) {
  apply_gpu_preference(store, runtimes, true);
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(offload_env(store, programs()[0], false), (Env{{"DRI_PRIME", "1"}}));
  EXPECT_EQ(offload_env(store, programs()[1], true),
            (Env{{"DRI_PRIME", "1"}, {"__NV_PRIME_RENDER_OFFLOAD", "1"}, {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}}));
  // This path was never marked, so the true flag alone adds nothing.
  EXPECT_EQ(offload_env(store, "/usr/bin/java", true), Env{});
}

}  // namespace
}  // namespace tw::gpu
