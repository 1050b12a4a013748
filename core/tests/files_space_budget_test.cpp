/*
 * Checks two guards against filling the disk: a budget that adds up the sizes an archive declares,
 * and a free-space check that holds back a reserve. The table tests run literal numbers through
 * error_of, which gives the text of a throw or "no error", so one comparison covers both outcomes.
 * Where the real disk is asked, the request is 2^62 bytes and only the start of the message is
 * compared, as the free space differs by machine. The last test forges the declared sizes in a zip
 * and sends it through both unpacking paths.
 */
#include "files/space_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "importers/pack_import.hpp"
#include "packs/mrpack/index.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using test::error_of;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(UnpackBudget, RatioFloorEntriesAndFreeSpace) {
  test::TempDir dir;
  struct Case {
    const char* label;
    std::uint64_t archive;
    std::vector<std::uint64_t> entries;
    UnpackLimits limits;
    std::string error;  // empty: accepted
  };
  // The allowance is the larger of ratio times archive size and the floor. One archive byte gives
  // max(10, 100) = 100, so 60 + 40 passes and 60 + 41 does not; 20 bytes give max(200, 100) = 200.
  const UnpackLimits small{.ratio = 10, .floor_bytes = 100, .margin_bytes = 0, .max_entries = 3};
  // Two entries of UINT64_MAX must not wrap round to a small sum: the total stays at the maximum,
  // which prints as 2^64 / 2^30 = 17179869184.0 GB. The entry limit counts empty files too, so
  // four entries of 0 bytes exceed a limit of 3.
  const std::vector<Case> cases = {
      {"under the floor", 1, {60, 40}, small, ""},
      {"over the floor", 1, {60, 41}, small,
       "This archive would unpack to 101 bytes, far more than its 1 bytes; it is not unpacked."},
      {"the ratio above the floor", 20, {199, 1}, small, ""},
      {"over the ratio", 20, {201}, small,
       "This archive would unpack to 201 bytes, far more than its 20 bytes; it is not unpacked."},
      {"entries", 1, {0, 0, 0, 0}, small, "This archive holds more than 3 files; it is not unpacked."},
      {"declared sizes that overflow", 1, {UINT64_MAX, UINT64_MAX}, small,
       "This archive would unpack to 17179869184.0 GB, far more than its 1 bytes; it is not unpacked."},
      {"the default floor", 2 * kMiB, {256 * kMiB}, {}, ""},
      {"a 2 MB archive declaring 2 GiB", 2 * kMiB, {2048 * kMiB}, {},
       "This archive would unpack to 2.0 GB, far more than its 2.0 MB; it is not unpacked."},
  };
  for (const auto& c : cases) {
    const std::string got = error_of([&] {
      UnpackBudget budget(c.archive, dir.path(), c.limits);
      // The refusal comes out of add itself, as soon as the running total or the count is too
      // high; check_free_space is not called here.
      for (std::uint64_t size : c.entries) budget.add(size);
    });
    EXPECT_EQ(got, c.error.empty() ? "no error" : c.error) << c.label;
  }

  // Free space: the plan may not leave less than the margin on the disk.
  UnpackBudget fits(1, dir / "not" / "yet", {.ratio = 1, .floor_bytes = UINT64_MAX, .margin_bytes = 0});
  // A floor of UINT64_MAX keeps the ratio check out of the way, so only free space can refuse. The
  // target folder does not exist yet, and the check must still find the disk it would be on.
  fits.add(1);
  EXPECT_EQ(error_of([&] { fits.check_free_space(); }), "no error");
  UnpackBudget full(1, dir / "not" / "yet", {.ratio = 1, .floor_bytes = UINT64_MAX, .margin_bytes = 0});
  // 2^62 bytes divided by 2^30 is the 4294967296.0 GB in the message.
  full.add(1ull << 62);
  EXPECT_EQ(error_of([&] { full.check_free_space(); }).rfind("Unpacking this archive needs 4294967296.0 GB, but only ", 0),
            0u);
}

// The reserve fits the disk: a nearly full small disk still takes a small
// write, a large one keeps 256 MiB, and a refusal says what is free and
// what is kept.
TEST(FreeSpace, TheReserveFollowsTheDiskSize) {
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  struct Case {
    const char* label;
    std::uint64_t size, free, need;
    std::string error;  // empty: fits
  };
  // The reserve is a hundredth of the disk, at most 256 MiB: about 82 MiB for 8 GiB, 10.2 MiB for
  // 1 GiB, and the cap for 100 GiB. Leaving exactly the reserve fits, so 300 - 44 = 256 MiB passes
  // and one byte more fails. A need of 0 passes even below the reserve, and a need of UINT64_MAX
  // must not wrap when weighed against it.
  const std::vector<Case> cases = {
      {"a nearly full 8 GiB disk, a small instance", 8 * kGiB, 190 * kMiB, 25'293, ""},
      {"a nearly full 100 GiB disk keeps 256 MiB", 100 * kGiB, 190 * kMiB, 25'293,
       "These files need 24.7 KB, but only 190.0 MB are free on the disk and 256.0 MB are kept in reserve."},
      {"room beyond the reserve", 100 * kGiB, 300 * kMiB, 44 * kMiB, ""},
      {"one byte into the reserve", 100 * kGiB, 300 * kMiB, 44 * kMiB + 1,
       "These files need 44.0 MB, but only 300.0 MB are free on the disk and 256.0 MB are kept in reserve."},
      {"exactly the reserve left on a 10 GiB disk", 10 * kGiB, 200 * kMiB, 200 * kMiB - 10 * kGiB / 100, ""},
      {"more than is free", 1 * kGiB, 5 * kMiB, 6 * kMiB,
       "These files need 6.0 MB, but only 5.0 MB are free on the disk and 10.2 MB are kept in reserve."},
      {"a tiny file system", 50 * kMiB, 1 * kMiB, 512 * 1024, ""},
      {"a file system that says it is empty", 0, 0, 0, ""},
      {"nothing asked of a disk below its reserve", 100 * kGiB, 136 * 1024, 0, ""},
      {"nothing asked of a full disk", 100 * kGiB, 0, 0, ""},
      {"nothing free", 0, 0, 1, "These files need 1 bytes, but only 0 bytes are free on the disk and 0 bytes are kept in reserve."},
      {"everything", UINT64_MAX, UINT64_MAX, UINT64_MAX,
       "These files need 17179869184.0 GB, but only 17179869184.0 GB are free on the disk and 256.0 MB are kept in reserve."},
  };
  for (const auto& c : cases) {
    const std::string got = error_of([&] {
      // The disk's numbers are passed in, so the result does not depend on the machine running the
      // test.
      ensure_room(c.need, {.free = c.free, .size = c.size}, "These files need " + platform::bytes_text(c.need));
    });
    EXPECT_EQ(got, c.error.empty() ? "no error" : c.error) << c.label;
  }
}

TEST(FreeSpace, MoreThanTheDiskHoldsIsRefused) {
  test::TempDir dir;
  // Neither folder exists, so the space has to be measured on an existing folder above them.
  EXPECT_EQ(error_of([&] { ensure_free_space(1, dir / "new" / "folder", "These files"); }), "no error");
  EXPECT_EQ(error_of([&] { ensure_free_space(1ull << 62, dir.path(), "These files"); })
                .rfind("These files need 4294967296.0 GB, but only ", 0),
            0u);
}

// A real archive whose central directory declares 2 GiB for an entry of a
// few bytes, as a zip bomb's does: refused before anything is written.
std::string declaring(std::string zip, std::uint32_t size) {
  // These four bytes start each central directory record, and the uncompressed size sits 24 bytes
  // in, little-endian. The compressed size and the local headers keep their true values.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    for (int i = 0; i < 4; ++i) zip[at + 24 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  return zip;
}

TEST(UnpackBudget, ImportsAndOverridesRefuseABombBeforeWriting) {
  test::TempDir dir;
  // 0x80000000 is 2 GiB, declared by each of the three entries. The refusal names 2.0 GB and not
  // 6.0 GB because it comes at the first entry counted. Each content is five bytes long, so that
  // declaring the size 5 further down makes the whole archive true again.
  const std::string bomb = declaring(test::ZipBuilder()
                                         .add("config/a.txt", "small")
                                         .add("overrides/config/a.txt", "small")
                                         .add("modrinth.index.json", "12345")
                                         .bytes(),
                                     0x80000000u);
  test::write_file(dir / "bomb.zip", bomb);
  const fs::path dest = dir / "cache" / "import-1";
  EXPECT_EQ(error_of([&] { importers::extract_zip(dir / "bomb.zip", dest); }).rfind("This archive would unpack to 2.0 GB", 0),
            0u);
  // Not even the destination folder may be made before the sizes have passed.
  EXPECT_FALSE(fs::exists(dest));

  const fs::path instance = dir / "instance";
  fs::create_directories(instance);
  EXPECT_EQ(error_of([&] { mrpack::extract_mrpack_overrides(dir / "bomb.zip", instance); })
                .rfind("This archive would unpack to 2.0 GB", 0),
            0u);
  EXPECT_TRUE(fs::is_empty(instance));

  // The same archive with its true sizes unpacks.
  test::write_file(dir / "fine.zip", declaring(test::read_file(dir / "bomb.zip"), 5));
  importers::extract_zip(dir / "fine.zip", dest);
  EXPECT_EQ(test::read_file(dest / "config" / "a.txt"), "small");
}

}  // namespace
}  // namespace tw::files
