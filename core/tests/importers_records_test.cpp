/*
 * Pins the JSON form of the import records: which option fields may be left out, that options can
 * also be read from a positional array, and how a result is written. The option tests share one
 * fragment of fields and add the braces and remaining keys themselves.
 */
#include "importers/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.hpp"
#include "support/errors.hpp"

namespace tw::importers {
namespace {

using test::error_of;

// Has no braces and leaves out worlds, schematics and screenshots, so each test decides what is
// absent.
constexpr const char* kChoices =
    R"("name": "N", "minecraft": "1.20.1", "mods": true, "resourcepacks": false, "shaderpacks": true,
       "config": true, "options": false, "servers": true, "memory_mb": 4096)";

TEST(ImportOptions, DefaultsAndRequiredFields) {
  // The unknown key "extra" is ignored, while the absent worlds and schematics fall back to empty
  // and false.
  const auto o = record::read_json<ImportOptions>(std::string("{") + kChoices + R"(, "screenshots": false, "extra": [1]})",
                                                  {.positions = false});
  EXPECT_EQ(o.name, "N");
  EXPECT_TRUE(o.worlds.empty());
  EXPECT_FALSE(o.schematics);
  EXPECT_TRUE(o.servers);
  EXPECT_EQ(o.memory_mb, 4096u);

  EXPECT_EQ(error_of([] { record::read_json<ImportOptions>(std::string("{") + kChoices + "}", {.positions = false}); }),
            "missing field `screenshots`");

  // All twelve fields by position: two strings, six switches, the worlds list, two more switches,
  // then the memory.
  const auto array = record::read_json<ImportOptions>(
      R"(["A", "1.21", true, true, true, true, true, true, ["World"], true, true, 2048])");
  EXPECT_EQ(array.worlds, std::vector<std::string>{"World"});
  EXPECT_TRUE(array.schematics);
  EXPECT_EQ(array.memory_mb, 2048u);
}

TEST(ImportResult, SkippedPairsAreTwoElementLists) {
  ImportResult r;
  r.instance_id = "x";
  r.skipped.emplace_back("accounts.json", "Looks like login data; never copied");
  // Keys in byte order, as "task-done" carries it.
  EXPECT_EQ(record::write_json(r),
            R"({"copied":[],"copied_mods":[],"downloaded":[],"instance_id":"x","notes":[],)"
            R"("skipped":[["accounts.json","Looks like login data; never copied"]]})");
}

}  // namespace
}  // namespace tw::importers
