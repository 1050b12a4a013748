/*
 * Checks that the choice of game files becomes the right list of parts and is stored alike in the
 * export and import options. The tests fill a GameFileChoice by hand or read it from JSON, pass it
 * to chosen_parts, and compare shapes, paths, labels and order. The field table drives the first
 * test, so the tests share no list of fields; the golden texts must change with the records.
 */
#include "instance/file_choice.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "export/writer.hpp"
#include "importers/records.hpp"
#include "record/record.hpp"

namespace tw::instance {
namespace {

using Shape = GamePartShape;

// The null pointer is never followed: its type alone picks the field table, so no record has to
// exist.
const auto& choice_fields() { return tw_record_fields(static_cast<const GameFileChoice*>(nullptr)); }

// Every field of the choice, set alone, is one part of the walk, and no two
// fields give the same part: a field added to the record and not to the
// walk fails here, for the export and the import at once.
TEST(GameFileChoice, EveryFieldIsOnePartOfTheWalk) {
  std::set<std::string> paths;
  std::size_t fields = 0;
  record::for_each_field(choice_fields(), [&](const auto& field, std::size_t) {
    using Member = typename std::decay_t<decltype(field)>::Member;
    SCOPED_TRACE(std::string(field.key));
    GameFileChoice choice;
    if constexpr (std::is_same_v<Member, bool>) {
      choice.*(field.member) = true;
    } else {
      // A field that is neither a flag nor a list of names stops the build here until this test
      // knows how to set it.
      static_assert(std::is_same_v<Member, std::vector<std::string>>);
      choice.*(field.member) = {"World"};
    }
    const std::vector<ChosenPart> parts = chosen_parts(choice);
    // A failed ASSERT inside the lambda leaves only this field's call, before parts[0] is touched;
    // the count below then falls short as well.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(paths.insert(parts[0].path).second) << parts[0].path;
    ++fields;
  });
  // Seven flags and the list of worlds.
  EXPECT_EQ(fields, 8u);
  EXPECT_TRUE(chosen_parts(GameFileChoice{}).empty());
}

TEST(GameFileChoice, WalksThePartsInOneOrderAndKeepsWorldsInSaves) {
  GameFileChoice all;
  all.screenshots = all.servers = all.options = all.config = all.shaderpacks = all.resourcepacks = all.mods = true;
  // Only "B", "A", "B" survive, in the given order and with the repeat kept. The length 4 is
  // needed because a plain literal would end at the NUL and give the valid name "n".
  all.worlds = {"B", "..", "", ".", "a/b", std::string("n\0ul", 4), "A", "B"};
  const std::vector<ChosenPart> want = {
      {Shape::content_folder, "mods", "mods", false},
      {Shape::content_folder, "resourcepacks", "resource packs", false},
      {Shape::content_folder, "shaderpacks", "shader packs", false},
      {Shape::folder, "config", "config files", true},
      {Shape::file, "options.txt", "options.txt (game settings and key binds)", false},
      {Shape::file, "servers.dat", "servers.dat (server list)", false},
      {Shape::world, "saves/B", "B", false},
      {Shape::world, "saves/A", "A", false},
      {Shape::world, "saves/B", "B", false},
      {Shape::folder, "screenshots", "screenshots", false},
  };
  EXPECT_EQ(chosen_parts(all), want);
}

// Both records hold the choice under the page's keys, byte for byte as the
// page sends them, and read it alike.
TEST(GameFileChoice, ExportAndImportHoldTheSameChoiceUnderTheSameKeys) {
  EXPECT_EQ(record::write_json(exports::ExportOptions{}),
            R"({"format":"","mods":false,"resourcepacks":false,"shaderpacks":false,"config":false,"options":false,)"
            R"("servers":false,"worlds":[],"screenshots":false,"version":"","summary":""})");
  EXPECT_EQ(record::write_json(importers::ImportOptions{}),
            R"({"name":"","minecraft":"","mods":false,"resourcepacks":false,"shaderpacks":false,"config":false,)"
            R"("options":false,"servers":false,"worlds":[],"screenshots":false,"schematics":false,"memory_mb":0})");

  const std::string choice = R"("mods": true, "resourcepacks": false, "shaderpacks": true, "config": true,
      "options": false, "servers": true, "worlds": ["W"], "screenshots": true)";
  const auto exported = record::read_json<exports::ExportOptions>(R"({"format": "zip", )" + choice + "}");
  const auto imported =
      record::read_json<importers::ImportOptions>(R"({"name": "N", "minecraft": "1.21", "memory_mb": 1, )" + choice + "}");
  // Seen as the shared type, the two compare without format, name, minecraft or memory_mb.
  const GameFileChoice& a = exported;
  const GameFileChoice& b = imported;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, record::read_json<GameFileChoice>("{" + choice + "}"));
  // Five flags are true and there is one world, which makes 6.
  EXPECT_EQ(chosen_parts(exported).size(), 6u);
}

}  // namespace
}  // namespace tw::instance
