// The one planned unzip (packs/unpack) through its two name rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "importers/pack_import.hpp"
#include "packs/mrpack/index.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/small_disk.hpp"

namespace tw::packs {
namespace {

namespace fs = std::filesystem;

using test::error_of;

using test::tree;

// The two name rules, as their callers use them: a whole pack unpacked for
// its import into a folder not made yet, a Modrinth pack's overrides into
// the instance folder that stands.
struct Unpacking {
  const char* name;
  std::function<void(const fs::path& archive, const fs::path& target)> run;
  bool overrides;  // into a folder that stands
};
const Unpacking kUnpackings[] = {
    {"the import", [](const fs::path& a, const fs::path& t) { importers::extract_zip(a, t); }, false},
    {"the overrides", [](const fs::path& a, const fs::path& t) { (void)mrpack::extract_mrpack_overrides(a, t); },
     true},
};

// One hostile archive through both rules: what each refuses it with (or
// "no error") and what it leaves in the target.
TEST(Unpack, BothNameRulesMeetTheSameHostileArchive) {
  struct Case {
    const char* name;
    std::string archive;
    std::string import_error;
    std::vector<std::string> import_tree;
    std::string overrides_error;
  };
  std::vector<Case> cases;
  cases.push_back({"an entry escaping the target",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add("overrides/../../evil.txt", "e")
                                 .bytes()),
                   "no error",
                   {"overrides", "overrides/first.txt"},
                   "unsafe path in modpack: ../../evil.txt"});
  cases.push_back({"a link entry, then a file below it",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add_symlink("overrides/config", "/etc")
                                 .add("overrides/config/x.txt", "x")
                                 .bytes()),
                   "unsafe path in pack: overrides/config/x.txt",
                   {},
                   "unsafe path in modpack: config/x.txt"});
  cases.push_back({"a file, then an entry below it",
                   std::move(test::RawZipBuilder()
                                 .add("overrides/first.txt", "1")
                                 .add("overrides/mods", "a file")
                                 .add("overrides/mods/a.jar", "jar")
                                 .bytes()),
                   "unsafe path in pack: overrides/mods/a.jar",
                   {},
                   "unsafe path in modpack: mods/a.jar"});
  test::ZipBuilder many;
  for (int i = 0; i <= 100'000; ++i) many.add("overrides/f" + std::to_string(i), "", test::ZipMethod::stored);
  cases.push_back({"more entries than any real pack", many.bytes(),
                   "This archive holds more than 100000 files; it is not unpacked.",
                   {},
                   "This archive holds more than 100000 files; it is not unpacked."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "pack.zip", c.archive);
    for (const Unpacking& u : kUnpackings) {
      SCOPED_TRACE(u.name);
      const fs::path target = dir / u.name;
      if (u.overrides) fs::create_directories(target);
      EXPECT_EQ(error_of([&] { u.run(dir / "pack.zip", target); }), u.overrides ? c.overrides_error : c.import_error);
      EXPECT_EQ(tree(target), u.overrides ? std::vector<std::string>{} : c.import_tree);
      EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
  }
}

// Files that together need more than the target's disk has free, within
// every other limit, are refused by both before a byte is written.
TEST(Unpack, BothRefuseWhatTheTargetsDiskCannotTake) {
  test::SmallDisk disk(8ull << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs privileges";
  test::TempDir dir;
  test::RawZipBuilder().add("overrides/big.bin", test::incompressible(9u << 20)).write(dir / "pack.zip");
  for (const Unpacking& u : kUnpackings) {
    SCOPED_TRACE(u.name);
    const fs::path target = disk / u.name;
    if (u.overrides) fs::create_directories(target);
    EXPECT_EQ(error_of([&] { u.run(dir / "pack.zip", target); }),
              "Unpacking this archive needs 9.0 MB, but only 8.0 MB are free on the disk and 81.9 KB are kept in "
              "reserve.");
    EXPECT_TRUE(tree(target).empty());
  }
}

}  // namespace
}  // namespace tw::packs
