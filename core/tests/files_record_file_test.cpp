/*
 * Checks that a record file is refused by its size before its contents are read, and how the code
 * built on that reader behaves after a refusal. Reading one instance passes the reason on behind
 * the folder it concerns, while listing instances and loading the skin library carry on without
 * the file.
 */
#include "files/record_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "instance/launch_description.hpp"
#include "instance/listing.hpp"
#include "instance/meta.hpp"
#include "skins/library.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// 2 << 30 is 2147483648 bytes, 128 times the 16 MiB cap. The wide operand matters: the same shift
// would not fit a 32-bit int.
constexpr std::uintmax_t kHuge = std::uintmax_t{2} << 30;  // sparse: no disk, no time

// The empty file comes first because resize_file needs one that exists; the bytes it adds read as
// zeros.
void write_sparse(const fs::path& p, std::uintmax_t size) {
  test::write_file(p, "");
  fs::resize_file(p, size);
}

TEST(RecordFile, TheCapIsCheckedBeforeReading) {
  test::TempDir dir;
  // The cap is inclusive: exactly kRecordFileLimit bytes are read in full, one more is refused.
  write_sparse(dir / "at-limit", kRecordFileLimit);
  EXPECT_EQ(read_record_file(dir / "at-limit").size(), kRecordFileLimit);
  write_sparse(dir / "over", kRecordFileLimit + 1);
  EXPECT_EQ(error_of([&] { read_record_file(dir / "over"); }), "the file is larger than 16 MiB");
  write_sparse(dir / "huge", kHuge);
  EXPECT_EQ(error_of([&] { read_record_file(dir / "huge"); }), "the file is larger than 16 MiB");
  // The refusals that come before the size stay as they were.
  fs::create_directories(dir / "folder");
  EXPECT_EQ(error_of([&] { read_record_file(dir / "folder"); }), "Is a directory");
}

TEST(RecordFile, HugeRecordsFailWithTheirFileNamedAndListingSkipsThem) {
  test::TempDir data;
  const fs::path good = data / "instances" / "good";
  fs::create_directories(good);
  instance::InstanceMeta meta;
  meta.id = "good";
  meta.name = "Good";
  instance::write_instance_meta(good, meta);
  const fs::path huge = data / "instances" / "huge";
  write_sparse(huge / "tarnwick.json", kHuge);
  write_sparse(huge / "instance.json", kHuge);

  EXPECT_EQ(error_of([&] { instance::read_instance_meta(huge); }),
            "no tarnwick.json in " + huge.string() + ": the file is larger than 16 MiB");
  EXPECT_EQ(error_of([&] { instance::read_instance_spec(huge); }),
            "no instance.json in " + huge.string() + "; install it first: the file is larger than 16 MiB");
  // The refusal that reading "huge" throws must not escape here, or one bad folder would hide
  // every good instance.
  const auto listed = instance::load_instances(data.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "good");
}

TEST(RecordFile, AHugeSkinLibraryReadsAsEmpty) {
  test::TempDir data;
  write_sparse(data / "skins" / "library.json", kHuge);
  EXPECT_TRUE(skins::load_skin_library(data.path()).capes.empty());
  EXPECT_FALSE(skins::active_cape_file(data.path()));
}

}  // namespace
}  // namespace tw::files
