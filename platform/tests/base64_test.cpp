/*
 * Pins down the Base64 encoder and decoder with known pairs, round trips and refused inputs. The
 * error cases compare the whole message, offset included, so a change of wording or of the order
 * of the decoder's checks shows up here.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw::base64 {
namespace {

// Returns the message rather than rethrowing, so a text that is wrongly accepted appears as "no
// error" in the comparison.
std::string decode_error(std::string_view text) {
  try {
    decode(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST(Base64, EncodesTheStandardAndUrlForms) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last row reaches the two characters on which the alphabets differ: its 24 bits split into
  // 62, 63, 62, 63, which is "+/+/" in the standard form and "-_-_" in the URL one.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.standard);
    EXPECT_EQ(encode_url(c.bytes), c.url);
    EXPECT_EQ(decode(c.standard), c.bytes);
  }
}

TEST(Base64, DecodesEveryByteBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, successive
  // lengths run through no padding, two signs and one.
  for (std::size_t n = 0; n <= all.size(); n += 37) EXPECT_EQ(decode(encode(all.substr(0, n))), all.substr(0, n));
}

// One text for one byte string: everything else is refused.
TEST(Base64, RefusesAnythingButCanonicalText) {
  // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte; they must be
  // zero, as in g (32), or two texts would decode to "f". The length is checked before the
  // characters: the 9-character text with a line break fails on length, the 8-character one on the
  // break itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zg", "invalid Base64: length 2 is not a multiple of 4"},
      {"Zg=", "invalid Base64: length 3 is not a multiple of 4"},
      {"Zh==", "invalid Base64: unused bits set in the last character at offset 1"},
      {"Zm9=", "invalid Base64: unused bits set in the last character at offset 2"},
      {"Z===", "invalid Base64: too much padding at offset 1"},
      {"====", "invalid Base64: too much padding at offset 1"},
      {"Zg==Zg==", "invalid Base64: padding inside the text at offset 2"},
      {"Zm=v", "invalid Base64: padding inside the text at offset 2"},
      {"Zm9v\nZm9v", "invalid Base64: length 9 is not a multiple of 4"},
      {"Zm9\nZm9v", "invalid Base64: character 10 at offset 3"},
      {"Zm 9", "invalid Base64: character 32 at offset 2"},
      {"-_-_", "invalid Base64: character 45 at offset 0"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(decode_error(text), error) << text;
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The two zero bytes need an explicit length, since a plain literal would end at the first of
  // them.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
      {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace tw::base64
