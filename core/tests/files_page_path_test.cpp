#include "files/page_path.hpp"
#include "files/plain_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record.hpp"
#include "support/errors.hpp"

namespace tw::files {
namespace {

// One spelling per place: what names the same file the same way comes out
// alike, and what the text alone cannot place is refused.
TEST(FilesPagePath, APathFromThePageIsReadInItsPlainForm) {
  struct Case {
    std::string sent;
    std::string plain;  // empty: refused with "invalid path"
  };
  const std::vector<Case> cases = {
      {"/home/u/pack.zip", "/home/u/pack.zip"},
      {"/home/u//out//pack.zip", "/home/u/out/pack.zip"},
      {"//home/u/./out/./pack.zip", "/home/u/out/pack.zip"},
      {"/home/u/Music/", "/home/u/Music"},
      {"/home/u/Music/.", "/home/u/Music"},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/home/u/..pack.zip", "/home/u/..pack.zip"},
      {"/home/u/.../x", "/home/u/.../x"},
      {"", ""},
      {"pack.zip", ""},
      {"out/pack.zip", ""},
      {"./pack.zip", ""},
      {"../pack.zip", ""},
      {"~/pack.zip", ""},
      {".", ""},
      {"/home/u/out/../x/pack.zip", ""},
      {"/home/u/..", ""},
      {"/..", ""},
      {std::string("/home/u/a.txt\0/x.zip", 20), ""},
      {"/home/u/a\n.zip", ""},
      {"/home/u/a\x7f.zip", ""},
      {"/home/u/a\xc2\x85.zip", ""},  // U+0085
      {"/home/u/\xc2\x9f", ""},       // U+009F
      {"/home/u/\xc2\xa0.zip", "/home/u/\xc2\xa0.zip"},  // U+00A0 is a letter's space
  };
  for (const Case& c : cases) {
    const std::string json = record::write_json(c.sent);
    if (c.plain.empty()) {
      EXPECT_EQ(test::error_of([&] { plain_page_path(c.sent); }), "invalid path") << json;
      EXPECT_EQ(test::error_of([&] { record::read_json<PagePath>(json); }), "invalid path") << json;
    } else {
      EXPECT_EQ(plain_page_path(c.sent), c.plain) << json;
      EXPECT_EQ(record::read_json<PagePath>(json).native(), c.plain) << json;
    }
  }
}

// One meaning of "control character" for every check; only names other
// programs made let U+0080-U+009F through.
TEST(FilesPagePath, ControlCharactersAreOneSet) {
  struct Case {
    std::string text;
    bool control;
    bool ascii_control;
  };
  const std::vector<Case> cases = {
      {"plain name.txt", false, false},
      {std::string("a\0b", 3), true, true},
      {"a\x1f", true, true},
      {"a\x7f", true, true},
      {"a\xc2\x80", true, false},
      {"\xc2\x9f" "b", true, false},
      {"a\xc2\x7f", true, true},
      {"a\xc2\xa0", false, false},
      {"\xc3\xa9t\xc3\xa9", false, false},
      {"a\xc2", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_control_char(c.text), c.control) << record::write_json(c.text);
    EXPECT_EQ(has_ascii_control_char(c.text), c.ascii_control) << record::write_json(c.text);
  }
}

// A plain absolute path names what its text says, step by step; a page
// path listed by the launcher is one with no control character. Already
// plain is what reading it would leave unchanged, but for "/", which names
// no file.
TEST(FilesPagePath, OnlyThePlainSpellingIsPlain) {
  struct Case {
    std::string path;
    bool absolute;
    bool page;
  };
  const std::vector<Case> cases = {
      {"/home/u/x.zip", true, true},
      {"/home/u/..x", true, true},
      {"/home/u/.t.1.part", true, true},
      {"/...", true, true},
      {"/a", true, true},
      {"/home/u/a\nb", true, false},
      {"/home/u/a\xc2\x85", true, false},
      {std::string("/home/u/a\0b", 11), true, false},
      {"/", false, false},
      {"", false, false},
      {"x.zip", false, false},
      {"~/x", false, false},
      {"//home/u", false, false},
      {"/home//u", false, false},
      {"/home/u/", false, false},
      {"/home/./u", false, false},
      {"/home/u/.", false, false},
      {"/home/u/../x", false, false},
      {"/home/u/..", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_absolute(c.path), c.absolute) << record::write_json(c.path);
    EXPECT_EQ(is_plain_page_path(c.path), c.page) << record::write_json(c.path);
  }
}

}  // namespace
}  // namespace tw::files
