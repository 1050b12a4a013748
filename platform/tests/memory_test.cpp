/*
 * Writes small meminfo-like texts to one temporary file, reads each back through
 * total_memory_bytes, then tries a missing file and the machine's own total.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/memory.hpp"

namespace fs = std::filesystem;

TEST(TotalMemory, ReadsMemTotalInKiB) {
  const fs::path file = fs::temp_directory_path() / ("tw-meminfo-" + std::to_string(::getpid()));
  struct Case {
    const char* text;
    // The expected value is the kB figure times 1024, so 16 kB gives 16384; nullopt marks a text
    // without a usable total.
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"MemFree:  10 kB\nMemTotal:       24682172 kB\n", 24682172ull * 1024},
      {"MemTotal: 16 kB", 16384},
      {"MemTotal: x kB\n", std::nullopt},
      {"MemTotal: 16 MB\n", std::nullopt},
      {"MemAvailable: 16 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes when this statement ends, so the text is on file before it is
    // read.
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(tw::platform::total_memory_bytes(file), c.bytes) << c.text;
  }
  fs::remove(file);
  EXPECT_EQ(tw::platform::total_memory_bytes(file), std::nullopt);
  auto real = tw::platform::total_memory_bytes();
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(*real, 0u);
}
