#include "files/page_path.hpp"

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

}  // namespace
}  // namespace tw::files
