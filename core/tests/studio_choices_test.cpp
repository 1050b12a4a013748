/*
 * Checks the choices kept in studio.json, a map from slot name to a source that is either an own
 * look with an optional colour or a file from a pack. The first tests take the parts alone:
 * colours, validation, and the JSON form with its error messages. The StudioFile tests then load,
 * set and clear choices in a scratch folder. Setting validates the slot and source before it
 * writes, while loading takes any well-formed source and treats a file it cannot read as holding
 * no choices.
 */
#include "studio/choices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// Leaving the colour out gives a source without one, which is written as null and not dropped from
// the JSON.
Source own(std::string look, std::optional<std::string> colour = std::nullopt) {
  return {OwnSource{std::move(look), std::move(colour)}};
}
// Project and title are fixed, so the file name is the one part of a pack source these tests vary.
Source pack(std::string file) { return {PackSource{"local", "Crisp", std::move(file)}}; }

// Forty hex digits in mixed case, since a pack file name may use either.
const std::string kSha = "0123456789abcdefABCDEF0123456789abcdef01";

// Positions are switched off so that the expected messages can be compared whole, with no place in
// the text attached.
Source read_source(std::string_view text) { return record::read_json<Source>(text, {.positions = false}); }
std::string read_error(std::string_view text) {
  return error_of([&] { read_source(text); });
}

TEST(ParseColour, ReadsSixDigitsWithOrWithoutOneHash) {
  EXPECT_EQ(parse_colour("#3366FF"), (Rgb{0x33, 0x66, 0xff}));
  EXPECT_EQ(parse_colour("3366ff"), (Rgb{0x33, 0x66, 0xff}));
  EXPECT_EQ(parse_colour("000000"), (Rgb{0, 0, 0}));
  // These fail on length once a single leading hash is removed: "##123456" leaves seven
  // characters, and the last one leaves five bytes, because its accented letter takes two.
  for (const char* bad : {"#12345", "##123456", "", "#", "1234567", "#\xc3\xa9\x31\x32\x33"})
    EXPECT_EQ(error_of([&] { parse_colour(bad); }), fmt::format("not a colour: {}", bad)) << bad;
  // Each has six characters after the optional hash, so the length passes and the digits are what
  // fail. Signs and spaces are included because many number parsers accept them, which would let
  // "+12345" through as a colour.
  for (const char* bad : {"#12345g", "+12345", " 12345", "12 456", "#-12345"})
    EXPECT_EQ(error_of([&] { parse_colour(bad); }), fmt::format("not a colour: {}: invalid digit found in string", bad))
        << bad;
}

TEST(ValidateSource, LooksFilesAndColours) {
  // A look is either "plain" alone or words joined by single spaces; their order is free and a
  // word may repeat, as in "low low".
  for (const char* look : {"plain", "low", "low low", "clear small low", "small"})
    EXPECT_EQ(error_of([&] { validate_source(own(look)); }), "no error") << look;
  // Case and spacing are exact, and "plain" combines with nothing, not even itself. The word
  // "colour" is refused here although a slot can list it among its looks.
  for (const char* look : {"small  low", "Small", " low", "low ", "plain small", "", "colour", "plain plain"})
    EXPECT_EQ(error_of([&] { validate_source(own(look)); }), fmt::format("unknown look \"{}\"", look)) << look;
  EXPECT_EQ(error_of([&] { validate_source(own("plain", "#abcdef")); }), "no error");
  EXPECT_EQ(error_of([&] { validate_source(own("low", "#abcd")); }), "not a colour: #abcd");
  // The look is refused before the colour is looked at.
  EXPECT_EQ(error_of([&] { validate_source(own("bold", "x")); }), "unknown look \"bold\"");

  EXPECT_EQ(error_of([&] { validate_source(pack(kSha)); }), "no error");
  // In turn: 39 digits, 41 digits, 40 characters ending in a non-hex letter, and an empty name.
  for (const std::string& file : {kSha.substr(1), kSha + "0", kSha.substr(1) + "g", std::string()})
    EXPECT_EQ(error_of([&] { validate_source(pack(file)); }), "not a pack file name") << file;
}

TEST(SourceJson, ReadsTheTagAnywhereAndWritesItFirst) {
  // The tag comes last here, so the reader has to hold on to the fields it meets before it knows
  // which kind of source they belong to.
  EXPECT_EQ(read_source(R"({"look":"low","colour":"#112233","kind":"own"})"), own("low", "#112233"));
  EXPECT_EQ(read_source(R"({"kind":"own","look":"low","colour":"#112233"})"), own("low", "#112233"));
  EXPECT_EQ(read_source(R"({"kind":"own","look":"low"})"), own("low"));
  EXPECT_EQ(read_source(R"({"kind":"own","look":"low","colour":null})"), own("low"));
  // Unknown keys are skipped with their whole value, even a nested one. The file name "f" is
  // accepted because reading checks the shape of a source and leaves its values to
  // validate_source.
  EXPECT_EQ(read_source(R"({"file":"f","kind":"pack","title":"T","project":"p","extra":[1,{"a":2}]})"),
            (Source{PackSource{"p", "T", "f"}}));

  EXPECT_EQ(record::write_json(own("low")), R"({"kind":"own","look":"low","colour":null})");
  // Reading and writing back normalises a source: the unknown key disappears and the fields take
  // their fixed order, whatever order they arrived in.
  EXPECT_EQ(record::write_json(read_source(R"({"colour":"#fff000","zzz":1,"look":"plain","kind":"own"})")),
            R"({"kind":"own","look":"plain","colour":"#fff000"})");
  EXPECT_EQ(record::write_json(Source{PackSource{"p", "T", "f"}}),
            R"({"kind":"pack","project":"p","title":"T","file":"f"})");
}

TEST(SourceJson, ReaderMessages) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The texts are compared exactly, so a change of wording in the reader shows up here. A repeated
  // key is an error both after the tag and when its first copy came before the tag, and the tag
  // itself is case-sensitive.
  const Case cases[] = {
      {R"({"kind":"own"})", "missing field `look`"},
      {R"({"kind":"pack","project":"p","title":"t"})", "missing field `file`"},
      {R"({"look":"low"})", "missing field `kind`"},
      {R"({"kind":"theirs","look":"low"})", "unknown variant `theirs`, expected `own` or `pack`"},
      {R"({"kind":"Own","look":"low"})", "unknown variant `Own`, expected `own` or `pack`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"own","kind":"own","look":"low"})", "duplicate field `kind`"},
      {R"({"kind":"own","look":"low","look":"clear"})", "duplicate field `look`"},
      {R"({"look":"low","kind":"own","look":"clear"})", "duplicate field `look`"},
      {R"({"kind":"own","look":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"own","look":"low","colour":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"kind":"pack","project":null,"title":"t","file":"f"})", "invalid type: null, expected a string"},
      {R"("own")", "invalid type: string \"own\", expected internally tagged enum Source"},
      {R"(["own","low"])", "invalid type: sequence, expected internally tagged enum Source"},
      {"null", "invalid type: null, expected internally tagged enum Source"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

struct StudioFile : ::testing::Test {
  test::TempDir dir;
  fs::path file() const { return dir / "studio.json"; }
};

// Loading is all or nothing: in the second text the crystal entry is fine, but the sword lacks its
// look, so neither is returned. No error reaches the caller.
TEST_F(StudioFile, ReadsAsNothingUnlessEveryEntryIsASource) {
  EXPECT_TRUE(load_studio_choices(dir.path()).empty());  // no file
  const char* unreadable[] = {
      R"({"crystal":{"kind":"own","look":"low","look":"clear"}})",  // a Source with a key twice
      R"({"crystal":{"kind":"own","look":"low"},"sword":{"kind":"own"}})",
      R"({"crystal":{"kind":"own","look":"low"}} x)",
      R"([])",
      "",
      "{",
  };
  for (const char* text : unreadable) {
    test::write_file(file(), text);
    EXPECT_TRUE(load_studio_choices(dir.path()).empty()) << text;
    EXPECT_EQ(test::read_file(file()), text);  // left as it was
  }

  // A slot given twice in the outer object keeps the later source; white
  // space may follow; keys that are no slot at all are kept.
  test::write_file(file(), R"({"crystal":{"kind":"own","look":"low"},"hand-written":{"kind":"own","look":"x"},
                               "crystal":{"look":"clear","kind":"own"}}  )"
                           "\n");
  // Three entries were given but two remain, as the later crystal replaces the earlier one. This
  // differs from a key repeated inside a source, which makes the whole file unreadable.
  const Choices choices = load_studio_choices(dir.path());
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices.at("crystal"), own("clear"));
  EXPECT_EQ(choices.at("hand-written"), own("x"));
}

TEST_F(StudioFile, AFifoReadsAsNothingWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
  // here, so a plain open would hang the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_TRUE(load_studio_choices(dir.path()).empty());
}

// The slots are set out of order so that the sorted output proves something: "tex:block/stone.png"
// comes before "tnt" because e sorts before n. Each call must also keep the choices made by the
// earlier ones.
TEST_F(StudioFile, SettingWritesPrettyInByteOrder) {
  set_studio_choice(dir.path(), "crystal", own("clear", "#FF0000"));
  set_studio_choice(dir.path(), "tex:block/stone.png", pack(kSha));
  set_studio_choice(dir.path(), "tnt", own("plain"));
  set_studio_choice(dir.path(), "sword", own("low"));
  const Choices choices = set_studio_choice(dir.path(), "anchor", own("plain"));
  EXPECT_EQ(choices.size(), 5u);
  // The comparison covers the whole file: two-space indents, null colours spelled out, the
  // colour's case kept as given, and no newline at the end.
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"anchor\": {\n"
            "    \"kind\": \"own\",\n"
            "    \"look\": \"plain\",\n"
            "    \"colour\": null\n"
            "  },\n"
            "  \"crystal\": {\n"
            "    \"kind\": \"own\",\n"
            "    \"look\": \"clear\",\n"
            "    \"colour\": \"#FF0000\"\n"
            "  },\n"
            "  \"sword\": {\n"
            "    \"kind\": \"own\",\n"
            "    \"look\": \"low\",\n"
            "    \"colour\": null\n"
            "  },\n"
            "  \"tex:block/stone.png\": {\n"
            "    \"kind\": \"pack\",\n"
            "    \"project\": \"local\",\n"
            "    \"title\": \"Crisp\",\n"
            "    \"file\": \"" +
                kSha +
                "\"\n"
                "  },\n"
                "  \"tnt\": {\n"
                "    \"kind\": \"own\",\n"
                "    \"look\": \"plain\",\n"
                "    \"colour\": null\n"
                "  }\n"
                "}");
  EXPECT_EQ(load_studio_choices(dir.path()), choices);

  // Clearing the last one leaves the empty object, still written.
  for (const char* slot : {"anchor", "crystal", "sword", "tex:block/stone.png", "tnt"})
    set_studio_choice(dir.path(), slot, std::nullopt);
  EXPECT_EQ(test::read_file(file()), "{}");
}

TEST_F(StudioFile, ClearingASlotWithoutChoiceStillWritesTheFile) {
  // Neither folder exists yet, so setting a choice has to create the missing parents before it can
  // write.
  const fs::path data = dir / "not" / "there";
  EXPECT_TRUE(set_studio_choice(data, "sword", std::nullopt).empty());
  EXPECT_EQ(test::read_file(data / "studio.json"), "{}");
}

TEST_F(StudioFile, RefusalsLeaveTheFileAsItWas) {
  set_studio_choice(dir.path(), "sword", own("low"));
  const std::string before = test::read_file(file());
  struct Case {
    const char* slot;
    Source source;
    const char* error;
  };
  // One row for each check: a slot name in the wrong case, a texture outside block and item, an
  // unknown look, a malformed colour, and a pack file name that is too short.
  const Case cases[] = {
      {"Sword", own("low"), "no style slot \"Sword\""},
      {"tex:entity/chest.png", own("low"), "not a block or item texture: entity/chest.png"},
      {"sword", own("bold"), "unknown look \"bold\""},
      {"sword", own("low", "#zzzzzz"), "not a colour: #zzzzzz: invalid digit found in string"},
      {"sword", pack("abc"), "not a pack file name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { set_studio_choice(dir.path(), c.slot, c.source); }), c.error) << c.slot;
    EXPECT_EQ(test::read_file(file()), before);
  }
  // Clearing checks the slot name as well, so a wrong name is an error and not a silent no-op.
  EXPECT_EQ(error_of([&] { set_studio_choice(dir.path(), "", std::nullopt); }), "no style slot \"\"");
  EXPECT_EQ(test::read_file(file()), before);
}

TEST_F(StudioFile, AnUnreadableFileIsReplacedByTheNewChoiceAlone) {
  // The axe has an unknown kind, which makes the whole file read as empty. The valid sword entry
  // is therefore lost too once the bow is written.
  test::write_file(file(), R"({"sword":{"kind":"own","look":"low"},"axe":{"kind":"bad"}})");
  const Choices choices = set_studio_choice(dir.path(), "bow", own("plain"));
  EXPECT_EQ(choices, (Choices{{"bow", own("plain")}}));
  EXPECT_EQ(load_studio_choices(dir.path()), choices);
}

TEST_F(StudioFile, StoredOwnSourcesAreNotCheckedOnReading) {
  // Only setting checks a look; a file written by hand keeps what it holds.
  test::write_file(file(), R"({"sword":{"kind":"own","look":"shiny","colour":"nope"}})");
  // Code that uses a loaded source cannot assume it would pass validate_source: here both the look
  // and the colour would be refused on setting.
  EXPECT_EQ(load_studio_choices(dir.path()).at("sword"), own("shiny", "nope"));
}

TEST_F(StudioFile, StateListsTheThingsAndTheChoices) {
  set_studio_choice(dir.path(), "tex:item/apple.png", own("plain"));
  const StudioState state = studio_slots(dir.path());
  // The count and the first slot are pinned, so adding a slot or putting another one in front has
  // to be matched here.
  ASSERT_EQ(state.slots.size(), 47u);
  EXPECT_EQ(record::write_json(state.slots[0]),
            R"({"id":"crystal","label":"End crystal","group":"PvP","looks":["colour","clear"]})");
  EXPECT_EQ(record::write_json(state.choices), R"({"tex:item/apple.png":{"kind":"own","look":"plain","colour":null}})");
}

}  // namespace
}  // namespace tw::studio
