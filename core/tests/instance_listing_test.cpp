/*
 * Checks which instances load_instances finds under a data folder and in what order. Tests build
 * real folders, mostly through add_instance and the record writer, then compare the returned ids.
 * The sort key is the last played time, or the creation time when there is none, newest first.
 * Whatever cannot be read as a record is left out without failing the whole list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "instance/listing.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::instance;
using tw::test::TempDir;
using tw::test::write_file;

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kToday = 1'717'200'000'000;

// The id is also the folder's name, so a test can compare the list with the directory itself. The
// folder must be made first, as the record writer does not create it.
void add_instance(const fs::path& data, const std::string& id, std::uint64_t created_ms,
                  std::optional<std::uint64_t> last_played_ms = std::nullopt) {
  fs::create_directories(data / "instances" / id);
  InstanceMeta m;
  m.id = id;
  m.name = id;
  m.created_ms = created_ms;
  m.last_played_ms = last_played_ms;
  write_instance_meta(data / "instances" / id, m);
}

std::vector<std::string> ids(const std::vector<InstanceMeta>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

}  // namespace

TEST(InstanceListing, NoInstancesFolderGivesNothing) {
  TempDir data;
  EXPECT_TRUE(load_instances(data.path()).empty());
}

TEST(InstanceListing, NewestFirstByPlayedElseCreated) {
  TempDir data;
  // The keys, relative to kToday, are 0, minus 1 day, minus 7 days and plus 5 ms. Creation times
  // of 30 and 60 days ago do not count once an instance has been played.
  add_instance(data.path(), "created-today", kToday);
  add_instance(data.path(), "played-yesterday", kToday - 30 * kDay, kToday - kDay);
  add_instance(data.path(), "created-last-week", kToday - 7 * kDay);
  add_instance(data.path(), "played-just-now", kToday - 60 * kDay, kToday + 5);
  EXPECT_EQ(ids(load_instances(data.path())),
            (std::vector<std::string>{"played-just-now", "created-today", "played-yesterday",
                                      "created-last-week"}));
}

TEST(InstanceListing, EqualKeysKeepListingOrder) {
  TempDir data;
  // Equal keys, also between a played time and a creation time.
  for (const char* id : {"m", "c", "x", "a", "q", "k"}) add_instance(data.path(), id, kToday);
  // Created at 1 but played at kToday, so it ties with the six above.
  add_instance(data.path(), "played", 1, kToday);
  add_instance(data.path(), "older", kToday - 1);

  // The order of a directory iterator is unspecified, so the expected list is taken from the same
  // folder and not spelled out. It holds only if load_instances uses a stable sort on that order.
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(data / "instances")) {
    const std::string name = e.path().filename().string();
    // Its key is 1 ms smaller, so it comes last wherever the iterator meets it.
    if (name != "older") listed.push_back(name);
  }
  listed.push_back("older");
  EXPECT_EQ(ids(load_instances(data.path())), listed);
}

TEST(InstanceListing, BrokenRecordsStrayFilesAndBareFoldersAreSkipped) {
  TempDir data;
  const fs::path inst = data / "instances";
  // The one valid record shows that its broken neighbours do not end the listing.
  add_instance(data.path(), "good", kToday);
  // Each broken the way a reader must refuse.
  const char* broken[] = {
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","created_ms":1})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"memory_mb":1,"memory_mb":1})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"content":{"k":{"project_id":"p","version_id":"v","version_number":"1","title":"t","kind":"datapack"}}})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"last_launch":{"at_ms":1,"marks":[["x",1,2]]}})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"last_launch":{"at_ms":1,"marks":[],"exit_code":2147483648}})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1.0})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"memory_mb":null})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1,"memory_mb":4294967296})",
      R"({"id":"a","name":"A","minecraft":"1","fabric_loader":"0","preset":"p","created_ms":1}x)",
      "",
  };
  int n = 0;
  // Each text gets a folder of its own, broken-0 to broken-9, so one refusal cannot hide another.
  for (const char* doc : broken) write_file(inst / ("broken-" + std::to_string(n++)) / "tarnwick.json", doc);
  write_file(inst / "stray.txt", "not an instance");
  // A record lying directly in the instances folder belongs to no instance.
  write_file(inst / "tarnwick.json", "{}");
  fs::create_directories(inst / "bare" / "mods");
  fs::create_directories(inst / "record-is-folder" / "tarnwick.json");
  // A FIFO would block a reader that opened it; it must be refused unopened.
  fs::create_directories(inst / "record-is-fifo");
  // Without the FIFO the folder would merely be bare, and the test would pass without trying the
  // case.
  ASSERT_EQ(::mkfifo((inst / "record-is-fifo" / "tarnwick.json").c_str(), 0600), 0);

  EXPECT_EQ(ids(load_instances(data.path())), std::vector<std::string>{"good"});
}
