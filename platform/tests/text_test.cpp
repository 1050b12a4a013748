/*
 * Fixes the behaviour of the text helpers with tables of input and expected output, mostly one
 * table per test, with a trace that names the failing row. Two tests go beyond tables and compare
 * with ICU over large ranges: the repair of ill-formed UTF-8 and the set of white space.
 * Ill-formed bytes come up in many tables because the helpers differ: some show them as U+FFFD,
 * others pass them on, and a change from one to the other breaks callers' expectations set here.
 */
#include "base/label.hpp"
#include "base/text.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace tw::text {
namespace {

// Has to stay above kLossyCases: objects in one file are initialised from top to bottom, and that
// table builds its strings from R.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string in;
  std::string want;
};

// Valid inputs come back unchanged; each maximal invalid subpart becomes one U+FFFD.
const std::vector<LossyCase> kLossyCases = {
    // well-formed
    {"", ""},
    {"plain ascii", "plain ascii"},
    {"nul\0inside"s, "nul\0inside"s},
    {"\xC2\x80", "\xC2\x80"},                          // U+0080
    {"\xED\x9F\xBF", "\xED\x9F\xBF"},                  // U+D7FF, just below surrogates
    {"\xEE\x80\x80", "\xEE\x80\x80"},                  // U+E000, just above surrogates
    {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},                  // U+FFFF
    {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},          // U+10000
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF
    {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},    // emoji
    // truncated sequences
    {"\xF0\x9F\x98", R},
    {"\xE2\x82" "A", R + "A"},
    {"x\xC3", "x" + R},
    {"x\xE2\x82", "x" + R},
    {"x\xF0\x9F", "x" + R},
    {"\xF0\x90\x80" "foo", R + "foo"},
    {"\xF1" "foo\xF1\x80" "bar\xF1\x80\x80" "baz", R + "foo" + R + "bar" + R + "baz"},
    // lone continuation bytes
    {"\x80", R},
    {"\xBF\x80", R + R},
    {"a\x80" "b", "a" + R + "b"},
    {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + R},
    // bytes that never occur
    {"\xC0", R},
    {"\xFF\xFE", R + R},
    {"\xF5" "foo\xF5\x80" "bar", R + "foo" + R + R + "bar"},
    // overlong forms
    {"\xC0\xAF", R + R},
    {"\xC1\xBF", R + R},
    {"\xE0\x80\xAF", R + R + R},
    {"\xE0\x9F\xBF", R + R + R},
    {"\xF0\x80\x80\x80" "foo\xF0\x90\x80\x80" "bar", R + R + R + R + "foo\xF0\x90\x80\x80" "bar"},
    {"\xF0\x8F\xBF\xBF", R + R + R + R},
    // surrogates
    {"\xED\xA0\x80", R + R + R},
    {"\xED\xBF\xBF", R + R + R},
    {"\xED\xA0\x80\xED\xB0\x80", R + R + R + R + R + R},  // encoded surrogate pair
    // above U+10FFFF
    {"\xF4\x90\x80\x80", R + R + R + R},
    {"\xF4" "foo\xF4\x80" "bar\xF4\xBF" "baz", R + "foo" + R + "bar" + R + R + "baz"},
    // mixed, as the Unicode standard illustrates the practice
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    {"Hello\xC2 There\xFF Goodbye", "Hello" + R + " There" + R + " Goodbye"},
    {"Hello\xC0\x80 There\xE6\x83 Goodbye", "Hello" + R + R + " There" + R + " Goodbye"},
};

// E2 82 41 gives one U+FFFD and "A", since E2 82 is the start of a valid sequence that was cut
// short. ED A0 80 gives three, because A0 may not follow ED and so no two of the bytes belong
// together.
TEST(TextLossy, ReplacesEachMaximalSubpart) {
  for (const auto& c : kLossyCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.want);
    // Validity is not stored in the table: a row counts as valid exactly when its input and result
    // are equal. A new row for ill-formed input must therefore differ in its two fields.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
    // Counting and cutting treat an invalid subpart as the one character it shows as.
    EXPECT_EQ(char_count(c.in), char_count(c.want));
  }
}

// ICU's UTF-8 to UTF-16 conversion substitutes per maximal subpart too: every
// short sequence over the bytes where the rules change must agree with it.
std::string icu_lossy(std::string_view bytes) {
  // One UTF-16 unit per input byte is enough: a four-byte character needs two units, and a
  // replaced subpart needs one. The extra unit leaves room for the terminator.
  std::u16string u16(bytes.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string out;
  // U16_NEXT moves i itself, by two units for a surrogate pair, so the loop header has no step.
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(u16.data(), i, len, c);
    // append_utf8 is under test as well, and a mistake in it would show up here as a difference
    // from ICU. DecodeAndAppendRoundTrip checks it separately.
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

TEST(TextLossy, AgreesWithIcuOnAllShortSequences) {
  // The values sit on both sides of the places where the rules change, such as 8F and 90 for the
  // byte after F0 or F4, and 9F and A0 for the byte after E0 or ED. With 25 values, lengths 1 to 4
  // make 25 + 625 + 15625 + 390625 = 406900 sequences.
  const std::vector<unsigned char> edge = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                           0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                           0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                           0xFF};
  std::size_t mismatches = 0;
  std::string s;
  // Odometer over every sequence of 1..4 edge bytes.
  for (std::size_t n = 1; n <= 4; ++n) {
    std::vector<std::size_t> idx(n, 0);
    while (true) {
      s.clear();
      for (std::size_t k : idx) s += static_cast<char>(edge[k]);
      const std::string want = icu_lossy(s);
      if (lossy_utf8(s) != want || is_valid_utf8(s) != (s == want)) {
        // Every mismatch is counted, but only the first five are printed, so a broken rule does
        // not flood the log.
        if (++mismatches <= 5) ADD_FAILURE() << testing::PrintToString(s);
      }
      // Adds one to the first digit and carries while a digit reaches 25. For n = 2, {24, 0}
      // becomes {0, 1}, and {24, 24} wraps to {0, 0} with k = 2, which ends this length.
      std::size_t k = 0;
      while (k < n && ++idx[k] == edge.size()) idx[k++] = 0;
      if (k == n) break;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(TextLossy, PathBytes) {
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/caf\xC3\xA9")), "/tmp/caf\xC3\xA9");
  // A POSIX path may hold bytes that are not UTF-8. E9 alone starts a three-byte sequence that is
  // not completed, so it shows as one U+FFFD; FF and FE below can't start one and show as two.
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf" + R);
  EXPECT_EQ(path_text(std::filesystem::path("saves/\xFF\xFE/level.dat")),
            "saves/" + R + R + "/level.dat");
}

// The count is in Unicode scalar values, neither bytes nor what a reader sees as one letter. The
// row "a é € 😀 z" has 1 + 2 + 3 + 4 + 1 = 11 bytes and counts 5.
struct CountCase {
  std::string text;
  std::size_t count;
};

TEST(TextChars, CountsScalarValues) {
  const std::vector<CountCase> cases = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},                         // été
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 5},    // a é € 😀 z
      {"e\xCC\x81", 2},                                 // e + combining acute: two scalar values
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(char_count(c.text), c.count);
    // A limit equal to the length or beyond it returns the whole text, so callers need not compare
    // first.
    EXPECT_EQ(cut_chars(c.text, c.count), c.text);
    EXPECT_EQ(cut_chars(c.text, c.count + 10), c.text);
  }
}

struct CutCase {
  std::string text;
  std::size_t n;
  std::string want;
};

// The limit n counts characters: cutting "ab", grin, "cd" at 3 keeps 2 + 4 = 6 bytes, and a limit
// of 0 gives an empty result.
TEST(TextChars, CutsNeverSplitACharacter) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  const std::vector<CutCase> cases = {
      {"hello", 0, ""},
      {"hello", 3, "hel"},
      {"ab" + grin + "cd", 2, "ab"},
      {"ab" + grin + "cd", 3, "ab" + grin},
      {grin + grin, 1, grin},
      {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
      {"\xE2\x82\xAC" "5", 1, "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " n=" + std::to_string(c.n));
    EXPECT_EQ(cut_chars(c.text, c.n), c.want);
  }
}

TEST(TextChars, DecodeAndAppendRoundTrip) {
  // Holds both ends of the one-, two- and three-byte ranges, the first and last four-byte values,
  // and the neighbours of the surrogates. U+FFFD is there because it is also a valid character in
  // its own right.
  const std::vector<char32_t> values = {0x0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF,
                                        0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  std::string text;
  for (char32_t v : values) append_utf8(text, v);
  ASSERT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(char_count(text), values.size());
  std::size_t pos = 0;
  for (char32_t v : values) {
    // Stops the test if the decoder has run past its input, before it is asked to read at the end.
    ASSERT_LT(pos, text.size());
    EXPECT_EQ(decode_utf8(text, pos), v);
  }
  EXPECT_EQ(pos, text.size());
}

TEST(TextChars, NonScalarValuesAppendAsReplacement) {
  // The first and last surrogate and the first value above U+10FFFF. The "x" already in out shows
  // that the call appends and does not overwrite.
  for (char32_t v : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out = "x";
    append_utf8(out, v);
    EXPECT_EQ(out, "x" + R);
  }
}

TEST(TextChars, DecodeOfIllFormedBytesMovesOnByTheSubpart) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x82A" would
  // be read as a single escape. Other literals here are split for the same reason.
  const std::string s = "\xE2\x82" "A";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(s, pos), char32_t{0xFFFD});
  // Moves by the two bytes of the cut sequence. The "A" is no continuation byte, so it must be
  // left for the next call and not swallowed with them.
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(decode_utf8(s, pos), char32_t{'A'});
  EXPECT_EQ(pos, 3u);
}

struct TrimCase {
  std::string in;
  std::string both;
  // What trim_start leaves, so white space at the far end is still there; the field below is the
  // mirror case.
  std::string start;
  std::string end;
};

TEST(TextTrim, UnicodeWhiteSpace) {
  const std::string nbsp = "\xC2\xA0";          // U+00A0
  const std::string ideo = "\xE3\x80\x80";      // U+3000
  const std::string nel = "\xC2\x85";           // U+0085
  const std::string lsep = "\xE2\x80\xA8";      // U+2028
  const std::string zwsp = "\xE2\x80\x8B";      // U+200B, not White_Space
  const std::string bom = "\xEF\xBB\xBF";       // U+FEFF, not White_Space
  // White space here can be two or three bytes long, so trimming has to work on characters. White
  // space inside the text, as in "a b", stays.
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\t\n\v\f\r x \t\n\v\f\r", "x", "x \t\n\v\f\r", "\t\n\v\f\r x"},
      {nbsp + "name" + nbsp, "name", "name" + nbsp, nbsp + "name"},
      {ideo + "\xE5\x90\x8D" + ideo, "\xE5\x90\x8D", "\xE5\x90\x8D" + ideo, ideo + "\xE5\x90\x8D"},
      {nel + lsep + "a b" + "\xE2\x80\x8A" + "\xE2\x80\xAF", "a b", "a b\xE2\x80\x8A\xE2\x80\xAF",
       nel + lsep + "a b"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {bom + "x ", bom + "x", bom + "x ", bom + "x"},
      {" " + zwsp + " ", zwsp, zwsp + " ", " " + zwsp},
      // A character ending in the byte 0xA0 is not a space.
      {"\xE2\x82\xA0", "\xE2\x82\xA0", "\xE2\x82\xA0", "\xE2\x82\xA0"},
      // Ill-formed bytes are kept, not mistaken for spaces.
      {" \xA0 ", "\xA0", "\xA0 ", " \xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim(c.in), c.both);
    EXPECT_EQ(trim_start(c.in), c.start);
    EXPECT_EQ(trim_end(c.in), c.end);
  }
}

// The set is the Unicode White_Space property; ICU's copy of the data is the reference.
TEST(TextSplit, RunsBetweenUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  // A run of white space separates once: the two spaces in ">=1.20  <1.21" give two pieces with no
  // empty one between, and text without any content gives no pieces.
  EXPECT_EQ(split_white_space(""), V{});
  EXPECT_EQ(split_white_space(" \t\n "), V{});
  EXPECT_EQ(split_white_space(">=1.20  <1.21"), (V{">=1.20", "<1.21"}));
  // U+3000 and U+00A0 separate; U+200B does not; an invalid byte is text.
  EXPECT_EQ(split_white_space("a\xE3\x80\x80" "b\xC2\xA0" "c\xE2\x80\x8B" "d \xFF"),
            (V{"a", "b", "c\xE2\x80\x8B" "d", "\xFF"}));
}

TEST(TextTrim, WhiteSpaceSetIsExact) {
  std::size_t mismatches = 0;
  // Covers all 0x110000 = 1114112 code points, surrogates included, so is_white_space has to give
  // an answer for values that are not characters too.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) {
      if (++mismatches <= 5) ADD_FAILURE() << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // These four hold whatever data the linked ICU carries.
  EXPECT_TRUE(is_white_space(0xA0));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0xFEFF));
}

struct LowerCase {
  std::string in;
  std::string want;
};

TEST(TextLower, FullMappingRootLocale) {
  // Lowering can change the length: U+0130 grows from two bytes to three, and the Kelvin sign
  // shrinks from three to one. Sigma also depends on its place in the word, so the mapping can't
  // be done one character at a time.
  const std::vector<LowerCase> cases = {
      {"", ""},
      {"Hello, World 123", "hello, world 123"},
      {"\xC4\xB0", "i\xCC\x87"},                                  // İ -> i + U+0307
      {"I", "i"},                                                 // no Turkish dotless i
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                   // ÀÉ -> àé
      {"\xC3\x9F", "\xC3\x9F"},                                   // ß stays
      {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},                   // ΑΣ -> ας (final sigma)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                   // ΣΑ -> σα
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},   // ПРИ -> при
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                   // U+10400 -> U+10428
      {"\xE2\x84\xAA", "k"},                                      // KELVIN SIGN -> k
      {"A\xE2\x82" "B", "a" + R + "b"},                           // ill-formed: repaired first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(to_lower(c.in), c.want);
  }
}

// Shared by the tests of form_encode and percent_encode_segment, whose rules differ.
struct EncodeCase {
  std::string in;
  std::string want;
};

TEST(TextFormEncode, WhatwgByteSerializer) {
  // A space becomes "+", so a real plus has to become %2B to stay distinct. "~" is escaped here
  // but kept by percent_encode_segment, and a byte that is not UTF-8 is encoded as it is, not
  // replaced.
  const std::vector<EncodeCase> cases = {
      {"", ""},
      {"a b&c=d+\xC3\xA9*~", "a+b%26c%3Dd%2B%C3%A9*%7E"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"/?#%!'()", "%2F%3F%23%25%21%27%28%29"},
      {"\t\n\0"s, "%09%0A%00"},
      {"\xFF", "%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(form_encode(c.in), c.want);
  }
}

TEST(TextFormEncode, PairsInGivenOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_encode(Pairs{}), "");
  // The pair of two empty strings still yields a "=", and "&" stands between pairs only. Names are
  // encoded like values, so "k&=" can't split a pair.
  EXPECT_EQ(form_encode(Pairs{{"grant_type", "refresh_token"}, {"scope", "a b"}, {"k&=", "v=&"}, {"", ""}}),
            "grant_type=refresh_token&scope=a+b&k%26%3D=v%3D%26&=");
  EXPECT_EQ(form_encode(Pairs{{"z", "1"}, {"a", "2"}}), "z=1&a=2");
}

TEST(TextPercentEncode, Segment) {
  // Dots are escaped only when the segment is exactly "." or "..", which would otherwise read as
  // steps in a path. "../etc" needs no escaped dots once its slash is encoded, and "%" itself is
  // encoded, so "%2E" becomes "%252E".
  const std::vector<EncodeCase> cases = {
      {"", ""},
      {"fabric-api_0.92.1~beta", "fabric-api_0.92.1~beta"},
      {"a/b", "a%2Fb"},
      {"a b+c", "a%20b%2Bc"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"../etc", "..%2Fetc"},
      {"a..b", "a..b"},
      {".hidden", ".hidden"},
      {"%2E", "%252E"},
      {"\\?#", "%5C%3F%23"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(percent_encode_segment(c.in), c.want);
  }
}

TEST(TextAscii, LowerCaseAndCaseBlindComparison) {
  // The characters @ [ ` and { stand right beside the letter ranges, so a bound that is off by one
  // would change them.
  EXPECT_EQ(ascii_lower("Content-TYPE 09@[`{"), "content-type 09@[`{");
  // Only ASCII letters change; UTF-8 bytes of other letters stay.
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('\xC9'), '\xC9');
  EXPECT_TRUE(ascii_iequals("ETag", "etag"));
  EXPECT_FALSE(ascii_iequals("ETag", "etags"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // differ by 0x20, but are not letters
  EXPECT_TRUE(ascii_istarts_with("HTTPS://x", "https://"));
  EXPECT_FALSE(ascii_istarts_with("http", "https://"));
}

TEST(TextHex, DigitValues) {
  for (int c = 0; c < 256; ++c) {
    // Where char is signed, values from 128 up become negative here, and hex_digit_value must
    // still answer -1 for them.
    const char ch = static_cast<char>(c);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(hex_digit_value(ch), want) << c;
  }
}

TEST(TextPercentDecode, EscapesMalformedEscapesAndPlus) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::string want;
  };
  // An escape counts only with two hex digits after the "%"; otherwise the "%" is kept as text. In
  // "%%41" the first "%" stays and the rest decodes to "A", giving "%A". With plus_is_space a bare
  // "+" turns into a space, but the one from %2B remains a plus.
  const std::vector<Case> cases = {
      {"", false, ""},
      {"a%20b", false, "a b"},
      {"%2f%2F", false, "//"},
      {"%00%ff", false, std::string("\0\xff", 2)},
      {"%", false, "%"},
      {"%4", false, "%4"},
      {"a%4", false, "a%4"},
      {"%41", false, "A"},  // an escape that ends the text
      {"%G1%1G", false, "%G1%1G"},
      {"%%41", false, "%A"},
      {"%2541", false, "%41"},  // decoded once, never twice
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.want);
  }
}

// A label keeps nothing that breaks a line-based file or makes it show as
// another label.
TEST(TextLabel, DropsControlAndBidiCharacters) {
  struct Case {
    std::string given;
    std::string kept;
  };
  const Case cases[] = {
      {"a\u202eb", "ab"},
      {"\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069x", "x"},
      {"a\xc2\x85\xc2\x9b" "b", "ab"},
      {std::string("a\0b\nc\x7f", 6), "abc"},
      {" \u202e ", ""},
      {"\u202e  name  ", "name"},
      // Neighbours of the bidi controls stay: they show as themselves.
      {"a\u200d\u2065\u206a\u2029b", "a\u200d\u2065\u206a\u2029b"},
      {"\xff" "x", "\xef\xbf\xbd" "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(label_text(c.given, 48), c.kept) << c.given;
  // The limit counts kept characters, so the dropped control does not use up one of the three.
  EXPECT_EQ(label_text("\u202eabcdef", 3), "abc");
}

TEST(TextEscape, ControlsShowEscapedAndTheRestAsText) {
  struct Case {
    std::string given;
    std::string shown;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\x1b[31mb", "a\\x1b[31mb"},
      {"a\xc2\x85\xc2\x9b" "b", "a\\u0085\\u009bb"},
      {"a\u202eb", "a\\u202eb"},
      {"\t\x7f\u2066", "\\x09\\x7f\\u2066"},
      {"plain ünïcode.jar", "plain ünïcode.jar"},
      {"\xc2" "x", "\xef\xbf\xbd" "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.given), c.shown) << c.shown;
  EXPECT_TRUE(has_c1_or_bidi_control("a\xc2\x85"));
  EXPECT_TRUE(has_c1_or_bidi_control("\xff\u2069"));
  // ESC is a control, yet neither C1 nor bidi. U+00A0 follows the C1 range directly, and U+2065
  // stands just before U+2066.
  EXPECT_FALSE(has_c1_or_bidi_control("a\x1b b\u00a0\u2065"));
}

TEST(TextLooseSpelling, FoldsCaseAndForm) {
  EXPECT_EQ(loose_spelling("Tarnwick-Client-0.0.1.JAR"), "tarnwick-client-0.0.1.jar");
  // One side is "e" with a combining accent, the other a single composed letter, so equal results
  // need normalising as well as case folding.
  EXPECT_EQ(loose_spelling("Cafe\u0301"), loose_spelling("caf\u00e9"));
  EXPECT_EQ(loose_spelling("tarnwick.j\u017fon"), "tarnwick.json");
  // The ill-formed byte passes through unchanged, whereas to_lower replaces it with U+FFFD.
  EXPECT_EQ(loose_spelling("A\xff"), "a\xff");
}

TEST(TextCompare, UnsignedByteOrder) {
  EXPECT_EQ(compare_bytes("a", "b"), std::strong_ordering::less);
  // C3 is 195 and "z" is 122. Compared as signed char, C3 would be negative and sort first.
  EXPECT_EQ(compare_bytes("\xC3\xA9", "z"), std::strong_ordering::greater);
  EXPECT_EQ(compare_bytes("ab", "ab"), std::strong_ordering::equal);
  EXPECT_EQ(compare_bytes("ab", "abc"), std::strong_ordering::less);
}

}  // namespace
}  // namespace tw::text
