/*
 * Checks how screenshots of all instances are gathered into one list. Each test lays out instance
 * folders under a temporary data folder, writes files with chosen modification times, and compares
 * the returned entries or their JSON. Together they fix the filter by extension, the newest-first
 * order with its handling of ties, and the silent skipping of folders that cannot be used.
 */
#include "instance/screenshots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"
#include "support/fixtures.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

// Takes the folder name and the record's id separately, so a test can tell which of the two a
// result was built from.
fs::path make_instance(const fs::path& data, const std::string& folder, const std::string& id,
                       const std::string& name) {
  const fs::path dir = files::instances_dir(data) / folder;
  fs::create_directories(dir);
  write_instance_meta(dir, new_instance_meta(id, name, "1.21.1", "0.16.0", "blank", 4096, {}));
  return dir;
}

std::vector<std::string> files_of(const std::vector<Screenshot>& shots) {
  std::vector<std::string> out;
  for (const auto& s : shots) out.push_back(s.file);
  return out;
}

TEST(InstanceCmdScreenshots, NoInstancesFolderGivesNothing) {
  test::TempDir data;
  // The instances folder does not exist here, and that counts as an empty list, not as a failure.
  EXPECT_TRUE(list_screenshots(data.path()).empty());
  EXPECT_EQ(record::write_json(list_screenshots(data.path())), "[]");
}

TEST(InstanceCmdScreenshots, KeepsOnlyPngAndJpegNamesInAnyCase) {
  test::TempDir data;
  const fs::path dir = make_instance(data.path(), "a", "a", "A");
  std::int64_t t = 1'700'000'000'000;
  // Each file is made one second older than the one before, so newest-first order equals the order
  // of this list and the expected result needs no sorting. The last name, "png", has no dot and so
  // no extension.
  for (const char* name : {"shot.PNG", "shot.Jpg", "shot.jpeg", "shot.gif", "shot.webp", "shot.png.txt", "png"})
    test::write_file(dir / "screenshots" / name, "x", t -= 1000);
  EXPECT_EQ(files_of(list_screenshots(data.path())), (std::vector<std::string>{"shot.PNG", "shot.Jpg", "shot.jpeg"}));
}

TEST(InstanceCmdScreenshots, EntryCarriesRecordIdNameRealPathTimeAndSize) {
  test::TempDir data;
  const fs::path dir = make_instance(data.path(), "folder-name", "record-id", "Shown Name");
  // The odd 123 milliseconds would be lost if times were cut to whole seconds.
  test::write_file(dir / "screenshots" / "a.png", "12345", 1'700'000'000'123);
  const auto shots = list_screenshots(data.path());
  ASSERT_EQ(shots.size(), 1u);
  const Screenshot want{"record-id", "Shown Name", "a.png", (dir / "screenshots" / "a.png").string(),
                        1'700'000'000'123, 5};
  EXPECT_EQ(shots[0], want);
  // Keys follow the order of the struct's initializers above, not byte order. The path is pasted
  // in unescaped, which works as long as the temporary path has no character that JSON must
  // escape.
  EXPECT_EQ(record::write_json(shots[0]),
            R"({"instance_id":"record-id","instance_name":"Shown Name","file":"a.png","path":")" +
                want.path + R"(","modified_ms":1700000000123,"size":5})");
}

TEST(InstanceCmdScreenshots, InstancesWithoutRecordOrFolderAddNothing) {
  test::TempDir data;
  make_instance(data.path(), "plain", "plain", "P");  // no screenshots folder
  test::write_file(files::instances_dir(data.path()) / "norecord" / "screenshots" / "x.png", "x");
  // A record that does not parse hides its instance's screenshots just as a missing one does, and
  // it must not make the whole listing fail.
  test::write_file(files::instances_dir(data.path()) / "broken" / "tarnwick.json", "{");
  test::write_file(files::instances_dir(data.path()) / "broken" / "screenshots" / "y.png", "x");
  test::write_file(files::instances_dir(data.path()) / "stray.png", "x");
  EXPECT_TRUE(list_screenshots(data.path()).empty());
}

TEST(InstanceCmdScreenshots, MixesInstancesNewestFirstAndPreEpochLast) {
  test::TempDir data;
  const fs::path a = make_instance(data.path(), "a", "a", "A");
  const fs::path b = make_instance(data.path(), "b", "b", "B");
  // One day before the epoch. The time is reported as 0, because modified_ms cannot be negative,
  // and the entry still sorts after first.png at 1,000,000.
  test::write_file(a / "screenshots" / "old.png", "x", -86'400'000);
  test::write_file(a / "screenshots" / "mid.png", "x", 2'000'000);
  test::write_file(b / "screenshots" / "new.png", "x", 3'000'000);
  test::write_file(b / "screenshots" / "first.png", "x", 1'000'000);
  const auto shots = list_screenshots(data.path());
  EXPECT_EQ(files_of(shots), (std::vector<std::string>{"new.png", "mid.png", "first.png", "old.png"}));
  EXPECT_EQ(shots.back().modified_ms, 0u);
}

TEST(InstanceCmdScreenshots, EqualTimesKeepListingOrder) {
  test::TempDir data;
  std::vector<fs::path> dirs;
  for (const char* id : {"one", "two", "three"}) {
    const fs::path dir = make_instance(data.path(), id, id, id);
    for (const char* f : {"p.png", "q.png", "r.png"}) test::write_file(dir / "screenshots" / f, "x", 5'000'000);
  }
  std::vector<std::string> want;
  // Directory order depends on the file system, so the expected order is read with the same
  // listing function instead of being written down. All nine files share one time; a sort that is
  // not stable could shuffle them.
  for (const auto& inst : platform::list_directory(files::instances_dir(data.path())))
    for (const auto& f : platform::list_directory(files::instances_dir(data.path()) / inst.name / "screenshots"))
      want.push_back(inst.name.string() + "/" + f.name.string());
  std::vector<std::string> got;
  for (const auto& s : list_screenshots(data.path())) got.push_back(s.instance_id + "/" + s.file);
  EXPECT_EQ(got, want);
}

TEST(InstanceCmdScreenshots, InvalidNameBytesBecomeReplacementCharacters) {
  test::TempDir data;
  const fs::path dir = make_instance(data.path(), "a", "a", "A");
  // The byte 0xFF cannot occur in UTF-8. It turns into U+FFFD, encoded as EF BF BD, so the name
  // can go into JSON.
  test::write_file(dir / "screenshots" / "bad\xff.png", "x");
  const auto shots = list_screenshots(data.path());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].file, "bad\xEF\xBF\xBD.png");
}

}  // namespace
}  // namespace tw::instance
