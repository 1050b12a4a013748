/*
 * Runs one table of pack kinds through the enum-to-word, word-to-enum, label and JSON conversions,
 * so that a kind whose spelling changes in one of them alone fails here.
 */
#include "packs/pack_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/record.hpp"

namespace tw::formats {
namespace {

// The page routes on the word; players read the label.
TEST(PackKinds, WordAndLabelOfEachKind) {
  struct Case {
    PackKind kind;
    std::string word;
    std::string label;
  };
  const Case cases[] = {
      {PackKind::folder, "folder", "Folder"},
      {PackKind::mrpack, "mrpack", "Modrinth pack"},
      {PackKind::lunar, "lunar", "Lunar pack"},
      {PackKind::tarnwick, "tarnwick", "Tarnwick pack"},
      {PackKind::curseforge, "curseforge", "CurseForge pack"},
      {PackKind::multimc, "multimc", "Prism instance"},
      {PackKind::zip, "zip", "Game folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(record::enum_text(c.kind), c.word);
    EXPECT_EQ(record::enum_from_text<PackKind>(c.word), c.kind);
    EXPECT_EQ(kind_label(c.kind), c.label);
    // JSON holds the kind as its word in quotes, not as a number.
    EXPECT_EQ(record::write_json(c.kind), "\"" + c.word + "\"");
  }
  // A label is no kind's word.
  EXPECT_EQ(record::enum_from_text<PackKind>("Modrinth pack"), std::nullopt);
  // The match is exact in case: "MRPACK" finds nothing, though "mrpack" is a kind.
  EXPECT_EQ(record::enum_from_text<PackKind>("MRPACK"), std::nullopt);
}

}  // namespace
}  // namespace tw::formats
