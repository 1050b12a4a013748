/*
 * Builds NBT documents byte by byte with a writer and checks either the values read back or the
 * error raised. Apart from the size check, the reader tests go through read_level, which descends
 * from the root into `Data` and picks out two declared fields. error_of wraps that call and turns
 * a thrown Error into its text, so one string comparison covers both success and failure. The gzip
 * tests call gunzip and gunzip_or_raw directly; there a refusal is a false result or the input
 * handed back, not an exception.
 */
#include "nbt/nbt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"

namespace tw::nbt {
namespace {

using W = test::NbtWriter;

// LevelName and LastPlayed of a document shaped like `level.dat`, through
// the same calls the world reader makes.
struct Level {
  std::string name;
  std::int64_t last = 0;
};

// The root has to be entered before any field can be read. Each callback must consume the value it
// is given, since the next key starts right after it. A declared key that never turns up is no
// error: `out` keeps its defaults, which lets the nesting test read documents without `Data`.
Level read_level(const std::string& bytes) {
  Reader r(bytes);
  r.enter_root();
  Level out;
  read_fields(r, {"Data"}, [&](Tag tag, const std::string& key) {
    Reader::expect(tag, Tag::compound, key);
    r.enter_compound();
    read_fields(r, {"LevelName", "LastPlayed"}, [&](Tag t, const std::string& k) {
      // With two declared keys, the else branch can only be `LastPlayed`. A third key in the list
      // would need a branch of its own.
      if (k == "LevelName") {
        Reader::expect(t, Tag::string, k);
        out.name = r.read_string();
      } else {
        Reader::expect(t, Tag::long_, k);
        out.last = r.read_long();
      }
    });
  });
  return out;
}

// The kind check is an EXPECT, so a wrong kind fails the test but the text is still returned for
// the caller to compare. An exception of another type is not caught here.
std::string error_of(const std::string& bytes) {
  try {
    read_level(bytes);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::parse);
    return e.text();
  }
  return "no error";
}

TEST(Nbt, ReadsDeclaredKeysAndSkipsEveryOtherKind) {
  W w;
  w.compound("").compound("Data");
  // Raw entries are a tag byte, a two-byte big-endian name length, the name, then the payload. The
  // explicit size keeps the zero bytes that would otherwise end the literal. The literal is split
  // before `b` because a hex escape would take that letter as one more digit.
  w.raw(std::string("\x01\x00\x01""b\x7f", 5));                           // byte
  w.raw(std::string("\x02\x00\x01s\x01\x02", 6));                         // short
  w.int_("i", -1).long_("LastPlayed", 1'700'000'000'123);
  w.raw(std::string("\x05\x00\x01""f\x3f\x80\x00\x00", 8));                // float
  w.raw(std::string("\x06\x00\x01""d\x3f\xf0\x00\x00\x00\x00\x00\x00", 12));  // double
  w.byte_array("ba", "abc");
  // The size is 1 tag + 2 name length + 2 name + 4 count + 4 for the single element = 13.
  w.raw(std::string("\x0b\x00\x02ia\x00\x00\x00\x01\x00\x00\x00\x07", 13));  // int array
  w.raw(std::string("\x0c\x00\x02la\x00\x00\x00\x01", 9)).raw(std::string(8, '\x01'));  // long array
  w.list("strings", W::kString, 2).string_payload("x").string_payload("y");
  // The outer list holds one list, whose own header says two ints, so eight payload bytes follow.
  w.list("nested", W::kList, 1).raw(std::string("\x03\x00\x00\x00\x02", 5)).raw(std::string(8, '\0'));
  // The first compound holds a `LevelName` and the second is closed at once. The key sits deeper
  // than the declared one, so it must be skipped with its compound.
  w.list("compounds", W::kCompound, 2).string("LevelName", "not this one").end().end();
  w.list("none", W::kEnd, 0);
  // Placed after the skipped values on purpose: a skip that is off by one byte would leave the
  // reader out of step before this key.
  w.string("LevelName", "Ünïcode World");
  // A nested `LevelName` after the real one must neither replace it nor count as a duplicate.
  w.compound("inner").string("LevelName", "nor this").end();
  w.end().end();
  const Level level = read_level(w.bytes());
  EXPECT_EQ(level.name, "Ünïcode World");
  EXPECT_EQ(level.last, 1'700'000'000'123);
}

TEST(Nbt, StringsReadAsTheGameWritesThemAndAsPlainUtf8) {
  struct Case {
    const char* what;
    std::string written;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"ASCII", test::java_utf(u"World"), "World"},
      {"two-byte", test::java_utf(u"\u00dcn\u00efcode"), "\u00dcn\u00efcode"},
      {"three-byte", test::java_utf(u"\u4e16\u754c"), "\u4e16\u754c"},
      {"surrogate pair", test::java_utf(u"a\U0001F600b"), "a\U0001F600b"},
      {"two pairs in a row", test::java_utf(u"\U0001F600\U0010FFFF"), "\U0001F600\U0010FFFF"},
      {"U+0000 as C0 80", test::java_utf(std::u16string_view(u"x\0y", 3)), std::string("x\0y", 3)},
      {"plain UTF-8 four-byte", "a\U0001F600b", "a\U0001F600b"},
      {"plain UTF-8 NUL byte", std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_level(W().compound("").compound("Data").string("LevelName", c.written).end().end().bytes()).name,
              c.read)
        << c.what;
    // Keys are read the same way, and a skipped value is checked the same way.
    W keyed;
    keyed.compound("").string(c.written, "skipped").compound("Data").string("LevelName", "k").end().end();
    EXPECT_EQ(read_level(keyed.bytes()).name, "k") << c.what;
  }
  EXPECT_EQ(test::java_utf(std::u16string_view(u"\0", 1)), "\xc0\x80");
  // The surrogates are encoded one by one: U+1F600 is D83D DE00, D83D becomes ED A0 BD and DE00
  // becomes ED B8 80, six bytes where plain UTF-8 uses four.
  EXPECT_EQ(test::java_utf(u"\U0001F600"), "\xed\xa0\xbd\xed\xb8\x80");
}

TEST(Nbt, StringsThatAreNeitherFormFail) {
  // The overlong entries spell characters that fit in one byte: C0 81 would be U+0001 and C0 AF a
  // slash. F4 90 80 80 would be 0x110000, one past the last code point.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lone high surrogate", test::java_utf(std::u16string_view(u"a\xd83d", 2))},
      {"high surrogate at the end", "x\xed\xa0\xbd"},
      {"high surrogate cut short", "x\xed\xa0"},
      {"lone low surrogate", "\xed\xb8\x80"},
      {"two high surrogates", "\xed\xa0\xbd\xed\xa0\xbd"},
      {"low before high", "\xed\xb8\x80\xed\xa0\xbd"},
      {"other overlong form", "\xc0\x81"},
      {"overlong slash", "\xc0\xaf"},
      {"stray continuation", "\x80"},
      {"cut four-byte", "\xf0\x9f\x98"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
  };
  // Every string is tried as a declared value and as the value of an ignored key, so skipping has
  // to validate text too.
  for (const auto& [what, bytes] : cases) {
    EXPECT_NE(error_of(W().compound("").compound("Data").string("LevelName", bytes).end().end().bytes()), "no error")
        << what;
    EXPECT_NE(error_of(W().compound("").string("k", bytes).end().bytes()), "no error") << what;
  }
}

TEST(Nbt, RepeatedDeclaredKeyFailsButRepeatedOtherKeysPass) {
  W twice;
  twice.compound("").compound("Data").string("LevelName", "a").string("LevelName", "b").end().end();
  EXPECT_EQ(error_of(twice.bytes()), "duplicate field `LevelName`");

  // Both compounds are empty, so the repeat has to be noticed from the key alone.
  W data_twice;
  data_twice.compound("").compound("Data").end().compound("Data").end().end();
  EXPECT_EQ(error_of(data_twice.bytes()), "duplicate field `Data`");

  W others;
  others.compound("").compound("Data").int_("Other", 1).int_("Other", 2).string("LevelName", "w").end().end();
  EXPECT_EQ(read_level(others.bytes()).name, "w");
}

TEST(Nbt, DamagedDocumentsFail) {
  const std::string bad_utf8 = "\xff\xfe";
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"root not a compound", W().string("", "x").bytes()});
  cases.push_back({"invalid UTF-8 value", W().compound("").compound("Data").string("LevelName", bad_utf8).end().end().bytes()});
  cases.push_back({"invalid UTF-8 in a skipped value", W().compound("").string("x", bad_utf8).end().bytes()});
  cases.push_back({"invalid UTF-8 key", W().compound("").int_(bad_utf8, 1).end().bytes()});
  cases.push_back({"string past the end", W().compound("").raw(std::string("\x08\x00\x01x\x00\x09", 6)).bytes()});
  // After the count comes a single zero byte, enough for one empty compound at most, so the
  // claimed count cannot be met.
  cases.push_back({"list count past the end", W().compound("").list("l", W::kCompound, 0x7fffffff).end().bytes()});
  cases.push_back({"negative list count", W().compound("").list("l", W::kInt, -1).end().bytes()});
  cases.push_back({"end-tag list with elements", W().compound("").list("l", W::kEnd, 5).end().bytes()});
  // The count is 0x10000000, which at eight bytes each makes 2^31 bytes, one more than a signed
  // 32-bit size can hold.
  cases.push_back({"array past the end", W().compound("").raw(std::string("\x0c\x00\x01l\x10\x00\x00\x00", 8)).end().bytes()});
  cases.push_back({"unknown tag", W().compound("").raw(std::string("\x0d\x00\x01x", 4)).end().bytes()});
  cases.push_back({"no end", W().compound("").int_("x", 1).bytes()});
  cases.push_back({"wrong kind", W().compound("").compound("Data").int_("LevelName", 1).end().end().bytes()});
  for (const auto& c : cases) EXPECT_NE(error_of(c.bytes), "no error") << c.what;
}

TEST(Nbt, NestingIsCappedAt512Levels) {
  // `levels` compounds in all, the root included, inside an ignored key.
  auto nested = [](int levels) {
    W w;
    w.compound("");
    // Starts at 1 because the root is already the first level; the closing loop starts at 0 to end
    // the root as well.
    for (int i = 1; i < levels; ++i) w.compound("n");
    for (int i = 0; i < levels; ++i) w.end();
    return w.bytes();
  };
  EXPECT_EQ(error_of(nested(512)), "no error");
  EXPECT_EQ(error_of(nested(513)), "NBT nested too deeply");
  EXPECT_EQ(error_of(nested(100'000)), "NBT nested too deeply");

  // Lists count as levels too.
  W lists;
  lists.compound("");
  lists.list("l", W::kList, 1);
  // Each five-byte header is a list holding one more list. The bytes stop without any innermost
  // value, but 600 levels pass the cap first, so the depth error is the one reported.
  for (int i = 0; i < 600; ++i) lists.raw(std::string("\x09\x00\x00\x00\x01", 5));
  EXPECT_EQ(error_of(lists.bytes()), "NBT nested too deeply");
}

TEST(Nbt, InputOver64MiBIsRefused) {
  const std::string big(kMaxBytes + 1, '\0');
  // The braces matter: `Reader(big);` as a statement would declare a variable named `big` instead
  // of constructing from it.
  EXPECT_THROW(Reader{big}, Error);
}

TEST(NbtGzip, UnpacksOneStreamAndRefusesDamage) {
  const std::string doc = W().compound("").string("k", "v").end().bytes();
  const std::string packed = test::gzip_bytes(doc);
  EXPECT_EQ(gunzip(packed), doc);
  EXPECT_EQ(gunzip_or_raw(packed), doc);
  EXPECT_EQ(gunzip_or_raw(doc), doc);  // not gzip: the bytes as they are
  EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(gunzip(""));
  std::string damaged = packed;
  // A gzip stream ends in four CRC bytes and four length bytes, so the sixth byte from the end
  // belongs to the CRC.
  damaged[damaged.size() - 6] ^= 0x55;  // the CRC no longer matches
  EXPECT_FALSE(gunzip(damaged));
}

TEST(NbtGzip, BombStopsAt64MiB) {
  const std::string bomb = test::gzip_bytes(std::string(kMaxBytes + 1, '\0'));
  // The packed form is far below the limit, so the refusal that follows must come from the
  // unpacked size.
  ASSERT_LT(bomb.size(), 1024u * 1024u);
  EXPECT_FALSE(gunzip(bomb));
  EXPECT_EQ(gunzip_or_raw(bomb), bomb);
  // The second argument caps the unpacked size and is inclusive: 1000 bytes pass, 1001 do not.
  EXPECT_TRUE(gunzip(test::gzip_bytes(std::string(1000, '\0')), 1000));
  EXPECT_FALSE(gunzip(test::gzip_bytes(std::string(1001, '\0')), 1000));
}

}  // namespace
}  // namespace tw::nbt
