/*
 * Checks the JSON record layer from both ends: what a declared struct accepts or refuses when text
 * is read into it, and which bytes come out when it is written. The structs in rt are samples,
 * each declared through TW_RECORD with the field rules that a group of tests needs. Failing reads
 * mostly go through read_error, which turns the thrown tw::Error into its text, so that a table of
 * inputs can be compared with exact messages. The read options then decide the outcome for the
 * same struct: strict with positions, strict without them, or lenient, with a separate bound on
 * the number of values for files of other programs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/number_format.hpp"
#include "record/json_reader.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"

namespace rt {

enum class Kind { mod, resourcepack, shader };
// The texts are what stands in the JSON, and their order here is the order in which the error for
// an unknown variant lists them.
TW_ENUM_TEXTS(Kind, {Kind::mod, "mod"}, {Kind::resourcepack, "resourcepack"}, {Kind::shader, "shader"})

struct Inner {
  std::string name;
  // The struct starts at 0 while the record's default is 7, so a test can tell a count the reader
  // filled in from one that was only constructed.
  std::uint32_t count = 0;
};
TW_RECORD(Inner, TW_REQ(name), TW_DEF(count, 7))

struct Sample {
  std::string id;
  std::uint32_t memory = 0;
  // An empty played is written as null, in contrast to sha1 of Sparse, whose key is left out.
  std::optional<std::uint64_t> played;
  bool flag = false;
  std::vector<std::string> tags;
  std::map<std::string, Inner> items;
  std::optional<Kind> kind;
  double avg = 0;
  // A list of pairs keeps its order and may repeat a name, which the map above cannot. Each pair
  // is an array of exactly two elements in the JSON.
  std::vector<std::pair<std::string, std::uint64_t>> marks;
  std::int32_t code = 0;
};
// Written keys follow this order. A TW_DEF without a value falls back to the empty value of the
// type, such as false, 0 or an empty list.
TW_RECORD(Sample, TW_REQ(id), TW_DEF(memory, 4096), TW_OPT(played), TW_DEF(flag), TW_DEF(tags),
          TW_DEF(items), TW_OPT(kind), TW_DEF(avg), TW_DEF(marks), TW_DEF(code))

struct Three {
  std::string a;
  std::optional<std::string> b;
  std::uint64_t c = 0;
  std::vector<std::string> d;
};
// The optional b stands between two required fields, so the tests can show that a search for
// missing fields passes over it. The defaulted d comes last, which lets the array form end before
// it.
TW_RECORD(Three, TW_REQ(a), TW_OPT(b), TW_REQ(c), TW_DEF(d))

// A plain path as a required member.
struct WithPath {
  std::filesystem::path java;
};
TW_RECORD(WithPath, TW_REQ(java))

struct Sparse {
  std::string path;
  std::optional<std::string> sha1;
};
// Both a missing sha1 and a null one read as empty, and an empty one is written without its key.
TW_RECORD(Sparse, TW_REQ(path), TW_OPT_OMIT(sha1))

// A record another program writes: read leniently.
struct Glance {
  std::optional<std::string> name;
  // Again 0 in the struct against 3 in the record. A lenient read of an object without a usable
  // count gives 3, but a document that is no object at all leaves the 0.
  std::uint32_t count = 0;
  std::optional<bool> on;
  std::vector<Inner> items;
  std::map<std::string, std::string> deps;
  std::string req;
};
TW_RECORD(Glance, TW_OPT(name), TW_DEF(count, 3), TW_OPT(on), TW_DEF(items), TW_DEF(deps), TW_REQ(req))

// Required for the strict reader, absent for a lenient one when it is not there.
struct Titled {
  std::optional<std::string> title;
  std::uint32_t n = 0;
};
TW_RECORD(Titled, TW_REQ_OR_ABSENT(title), TW_DEF(n))

// Read in declaration order, written in byte order, one field only written.
struct Shown {
  std::string zeta;
  std::string alpha;
  std::uint32_t mid = 0;
};
// The written-only alpha stands between the two fields that are read, so an array element landing
// in the wrong field would show.
TW_RECORD(Shown, TW_REQ(zeta), TW_WRITTEN(alpha), TW_DEF(mid, 9))
TW_KEYS_WRITTEN_SORTED(Shown)

}  // namespace rt

using namespace tw::record;

namespace {

// Gives the text of the error a read ends with, or "no error" when it succeeds, so success and
// failure compare the same way. Exceptions other than tw::Error are not caught here and fail the
// test by themselves.
template <class T>
std::string read_error(std::string_view text, ReadOptions options = {}) {
  try {
    (void)read_json<T>(text, options);
  } catch (const tw::Error& e) {
    return e.text();
  }
  return "no error";
}

struct ErrorCase {
  const char* input;
  const char* message;
};

}  // namespace

// Pins the exact message and place for each kind of failure. The column counts bytes from 1 and
// names the last one consumed: in the first case the second key's closing quote is byte 14. For a
// list or map the bracket is only looked at, not consumed, so the tags case, whose brace is byte
// 18, reports 17. A stray character after a complete value is reported at its own column.
TEST(RecordRead, ErrorTexts) {
  const ErrorCase cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"memory":1})", "missing field `id` at line 1 column 12"},
      {R"({"id":"a","memory":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 22"},
      {R"({"id":"a","memory":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"id":"a","memory":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"id":"a","memory":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 22"},
      {R"({"id":"a","memory":null})", "invalid type: null, expected u32 at line 1 column 23"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"id":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
      {R"({"id":"a"},)", "trailing characters at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"id":"a","kind":"datapack"})",
       "unknown variant `datapack`, expected one of `mod`, `resourcepack`, `shader` at line 1 column 27"},
      {R"({"id":"a","items":{"x":{}}})", "missing field `name` at line 1 column 25"},
      {R"({"id":"a","marks":[["x",1,2]]})", "trailing characters at line 1 column 27"},
      {R"({"id":"a","marks":[["x"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 24"},
      {R"({"id":"a","code":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a" "x":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {"{\"id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"id":"a","memory":01})", "invalid number at line 1 column 21"},
      {R"({"id":"a","avg":1e999})", "number out of range at line 1 column 21"},
      {R"({"id":"a","avg":tru})", "expected ident at line 1 column 20"},
  };
  // Streaming the input names the failing row, since every row fails on this same line.
  for (const auto& c : cases) EXPECT_EQ(read_error<rt::Sample>(c.input), c.message) << c.input;
}

TEST(RecordRead, PositionOnMultiLineInput) {
  // On its line, true fills columns 13 to 16 after the two spaces, the key, the colon and a space.
  // Columns restart with each line.
  EXPECT_EQ(read_error<rt::Sample>("{\n  \"id\": \"a\",\n  \"memory\": true\n}"),
            "invalid type: boolean `true`, expected u32 at line 3 column 16");
  // A missing field is known only once the object closes, so the place is the closing brace and
  // not the start of the object.
  EXPECT_EQ(read_error<rt::Sample>("{\n  \"memory\": 1\n}"), "missing field `id` at line 3 column 1");
}

TEST(RecordRead, FirstMissingFieldInDeclarationOrder) {
  // Both a and c are missing here, and the first one declared is named.
  EXPECT_EQ(read_error<rt::Three>(R"({"d":[]})"), "missing field `a` at line 1 column 8");
  // With a given, the absent b is no error because it is optional, so the search goes on to c.
  EXPECT_EQ(read_error<rt::Three>(R"({"a":"x"})"), "missing field `c` at line 1 column 9");
}

// One document covers an unknown key with nested content, a null for an optional field, defaults
// in the outer and inner records, and map keys given out of order.
TEST(RecordRead, DefaultsOptionalsAndUnknownKeys) {
  auto s = read_json<rt::Sample>(
      R"({"zzz":[1,{"deep":[[[]]]}],"id":"a","played":null,"items":{"b":{"name":"n"},"a":{"name":"m","count":2}}})");
  EXPECT_EQ(s.id, "a");
  EXPECT_EQ(s.memory, 4096u);
  EXPECT_FALSE(s.played);
  // The entry has no count, so the record's default of 7 applies inside a map value too, while the
  // other entry keeps its own 2.
  EXPECT_EQ(s.items.at("b").count, 7u);
  EXPECT_EQ(s.items.at("a").count, 2u);
  EXPECT_EQ(s.items.begin()->first, "a");
}

// Repeated keys are an error for the fields of a record but not for a map, whose keys are data.
// The later value replaces the earlier one.
TEST(RecordRead, MapKeyGivenTwiceKeepsLater) {
  auto s = read_json<rt::Sample>(R"({"id":"a","items":{"k":{"name":"one"},"k":{"name":"two"}}})");
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items.at("k").name, "two");
}

TEST(RecordRead, ArrayForm) {
  // A record may also be an array of its fields in declaration order. The three elements fill a, b
  // and c, and d takes its default because it is the last one and has a default.
  auto t = read_json<rt::Three>(R"(["x",null,3])");
  EXPECT_EQ(t.a, "x");
  EXPECT_FALSE(t.b);
  EXPECT_EQ(t.c, 3u);
  EXPECT_TRUE(t.d.empty());
  // The array form has no field names to report, so a missing required field is told as the number
  // of elements found against the number of fields.
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null])"),
            "invalid length 2, expected struct Three with 4 elements at line 1 column 10");
  EXPECT_EQ(read_error<rt::Three>(R"(["x"])"),
            "invalid length 1, expected struct Three with 4 elements at line 1 column 5");
  // The fifth element is the 5 at column 16. When read from a file, a surplus element is a syntax
  // error at its own place.
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null,3,[],5])"), "trailing characters at line 1 column 16");
  EXPECT_EQ(read_error<rt::Inner>(R"([])"),
            "invalid length 0, expected struct Inner with 2 elements at line 1 column 2");
}

// A value already in memory (a command's argument) is a sequence of known
// length: every fixed-length array, record or pair, that runs long says so
// the same way, while a file keeps the syntax error with its place.
TEST(RecordRead, ALongArrayInMemoryIsALengthError) {
  // Turning positions off also selects the wording for values in memory, so the one option changes
  // both the suffix and the message for a long array.
  const ReadOptions in_memory{.positions = false};
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null,3,[],5])", in_memory),
            "invalid length 5, expected fewer elements in array");
  // The surplus is read to its end in order to give the full count. The nested object counts as
  // one element, which makes 7 here and not the number of values inside.
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null,3,[],5,{"a":[1]},"z"])", in_memory),
            "invalid length 7, expected fewer elements in array");
  // Counting on past the last field still checks the syntax, so a trailing comma is reported
  // before any length.
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null,3,[],5,])", in_memory), "trailing comma");
  EXPECT_EQ(read_error<rt::Three>(R"(["x",null])", in_memory),
            "invalid length 2, expected struct Three with 4 elements");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((read_error<std::pair<std::string, int>>(R"(["a",1,2])", in_memory)),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ((read_error<std::pair<std::string, int>>(R"(["a",1,2])")), "trailing characters at line 1 column 8");
  EXPECT_EQ(read_json<rt::Three>(R"(["x",null,3,[]])", in_memory).c, 3u);
}

// Shows which number texts count as integers at all. The sign, the point, the exponent and the
// size decide the type before the range of u32 is looked at, so the errors fall into "invalid
// type" and "invalid value".
TEST(RecordRead, IntegerTyping) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: reads
  };
  // 4294967296 is 2^32, an integer one too large for u32, so its value is refused.
  // 18446744073709551616 is 2^64, which no 64-bit integer holds, so it is already a floating point
  // number and its type is refused. The same goes for -0, since an integer cannot keep the sign of
  // zero.
  const Case cases[] = {
      {"0", nullptr},
      {"4294967295", nullptr},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
  };
  for (const auto& c : cases) {
    std::string doc = std::string(R"({"id":"a","memory":)") + c.value + "}";
    std::string err = read_error<rt::Sample>(doc);
    if (!c.error) {
      EXPECT_EQ(err, "no error") << c.value;
    } else {
      // The place is cut off because the column moves with the length of each value. The full
      // texts are pinned in ErrorTexts.
      EXPECT_EQ(err.substr(0, err.find(" at line")), c.error) << c.value;
    }
  }
}

TEST(RecordRead, InvalidUtf8InKeptTextFails) {
  // The bad byte is at column 8 and the error at column 9, the closing quote: the text is checked
  // once the string has been read to its end.
  EXPECT_EQ(read_error<rt::Sample>("{\"id\":\"\xff\"}"), "invalid unicode code point at line 1 column 9");
  // Skipped values are not checked for UTF-8.
  EXPECT_EQ(read_error<rt::Sample>("{\"x\":\"\xff\",\"id\":\"a\"}"), "no error");
}

TEST(RecordRead, EscapesAndSurrogates) {
  // The raw literal hands the backslashes to the reader undecoded. The pair d83d and de00 joins to
  // 0x10000 + (0x3d << 10) + 0x200 = U+1F600, which is the four bytes f0 9f 98 80 in UTF-8.
  auto s = read_json<rt::Sample>(R"({"id":"\u00e9\ud83d\ude00\n\/"})");
  EXPECT_EQ(s.id, "\xc3\xa9\xf0\x9f\x98\x80\n/");
  // After a first surrogate the reader needs another escape, and it finds the closing quote at
  // column 14 instead.
  EXPECT_EQ(read_error<rt::Sample>(R"({"id":"\ud83d"})"), "unexpected end of hex escape at line 1 column 14");
  EXPECT_EQ(read_error<rt::Sample>(R"({"id":"\ude00"})"),
            "lone leading surrogate in hex escape at line 1 column 13");
}

TEST(RecordRead, DepthIsCapped) {
  // The brackets are never closed, yet the error is about depth and not about the end of the text,
  // so the cap takes effect on the way down.
  std::string deep(600, '[');
  std::string err;
  try {
    (void)parse_json(deep);
  } catch (const tw::Error& e) {
    err = e.text();
  }
  // If nothing was thrown, err is still empty and this comparison fails, so no separate check is
  // needed.
  EXPECT_EQ(err.substr(0, err.find(" at")), "recursion limit exceeded");
  // Skipped values may nest deeper.
  std::string skipped = R"({"id":"a","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  EXPECT_EQ(read_error<rt::Sample>(skipped), "no error");
}

TEST(RecordRead, WithoutPositions) {
  // The document is a bare number, since a record is not needed at the top. The text has to match
  // in full, which shows that no place is appended.
  try {
    (void)read_json<std::uint32_t>("4294967296", {.positions = false});
    FAIL();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "invalid value: integer `4294967296`, expected u32");
  }
}

// Fixes the written form byte for byte. Keys come in declaration order, map entries in key order
// although z was inserted before a, an empty optional as null, a whole double with its .0, and an
// empty list as [] on one line even in the pretty style.
TEST(RecordWrite, GoldenPrettyAndCompact) {
  rt::Sample s;
  s.id = "a\"b";
  s.memory = 2048;
  s.items["z"] = {"last", 1};
  s.items["a"] = {"first", 2};
  s.avg = 60;
  s.marks = {{"title", 1200}};
  s.code = -1;
  s.kind = rt::Kind::shader;
  EXPECT_EQ(write_json(s),
            R"({"id":"a\"b","memory":2048,"played":null,"flag":false,"tags":[],"items":{"a":{"name":"first","count":2},"z":{"name":"last","count":1}},"kind":"shader","avg":60.0,"marks":[["title",1200]],"code":-1})");
  EXPECT_EQ(write_json(s, Style::pretty),
            "{\n"
            "  \"id\": \"a\\\"b\",\n"
            "  \"memory\": 2048,\n"
            "  \"played\": null,\n"
            "  \"flag\": false,\n"
            "  \"tags\": [],\n"
            "  \"items\": {\n"
            "    \"a\": {\n"
            "      \"name\": \"first\",\n"
            "      \"count\": 2\n"
            "    },\n"
            "    \"z\": {\n"
            "      \"name\": \"last\",\n"
            "      \"count\": 1\n"
            "    }\n"
            "  },\n"
            "  \"kind\": \"shader\",\n"
            "  \"avg\": 60.0,\n"
            "  \"marks\": [\n"
            "    [\n"
            "      \"title\",\n"
            "      1200\n"
            "    ]\n"
            "  ],\n"
            "  \"code\": -1\n"
            "}");
  // What was written reads back to the same bytes.
  EXPECT_EQ(write_json(read_json<rt::Sample>(write_json(s, Style::pretty))), write_json(s));
}

TEST(RecordWrite, OmittedOptional) {
  // The null is accepted when reading but does not come back when writing, so reading and writing
  // such a text does not always return the same bytes.
  EXPECT_EQ(write_json(read_json<rt::Sparse>(R"({"path":"p","sha1":null})")), R"({"path":"p"})");
  EXPECT_EQ(write_json(rt::Sparse{"p", "ab"}), R"({"path":"p","sha1":"ab"})");
}

TEST(RecordWrite, StringEscapes) {
  // Control characters become escapes, by a short form where there is one, such as \t. The slash,
  // the 0x7f byte and text beyond ASCII are written as they are.
  EXPECT_EQ(write_json(std::string("\x01\t\x1f/\x7f\xc3\xa9")), "\"\\u0001\\t\\u001f/\x7f\xc3\xa9\"");
}

TEST(RecordWrite, FloatForms) {
  struct Case {
    double v;
    const char* json;
    const char* plain;
  };
  // The JSON form turns to an exponent at 1e16 upwards and for small values such as 1e-6, while
  // the plain form writes the digits out in each of these rows. Digits beyond the shortest text
  // that reads back are filled with zeros, as in the last row.
  const Case cases[] = {
      {60, "60.0", "60.0"},
      {0.1, "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5"},
      {0, "0.0", "0.0"},
      {1e16, "1e16", "10000000000000000.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {0.0001, "0.0001", "0.0001"},
      {1e-6, "1e-6", "0.000001"},
      {123.456, "123.456", "123.456"},
      {1.2345678901234567e20, "1.2345678901234567e20", "123456789012345670000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64_json(c.v), c.json) << c.v;
    EXPECT_EQ(format_f64_plain(c.v), c.plain) << c.v;
  }
}

// A float keeps its own shortest digits, and switches to an exponent from
// 1e13 up and from 1e-7 down.
TEST(RecordWrite, Float32Forms) {
  // The shortest digits have to be found for the float itself: 15.9f widened to a double would
  // print as 15.899999618530273. The limits differ from those for doubles too, since 1.5e-6f keeps
  // its zeros here.
  const std::pair<float, const char*> cases[] = {
      {15.9f, "15.9"}, {16.0f, "16.0"}, {0.1f, "0.1"}, {-2.5f, "-2.5"}, {0.0f, "0.0"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {1.5e-6f, "0.0000015"}, {1e-7f, "1e-7"},
  };
  for (const auto& [v, json] : cases) EXPECT_EQ(format_f32_json(v), json) << v;
  EXPECT_EQ(write_json(std::vector<float>{15.9f, 7.8f}), "[15.9,7.8]");
  // Reads back to the same float that the list above was written from, so the short digits lose
  // nothing.
  EXPECT_EQ(read_json<float>("7.8"), 7.8f);
}

TEST(RecordWrite, FreeObjectsInByteOrder) {
  // Byte order puts B (0x42) before a (0x61) and b (0x62), and the two-byte letter, which starts
  // with 0xc3, last.
  nlohmann::json j = {{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"a", nlohmann::json::array()}};
  EXPECT_EQ(to_text(j), "{\"B\":3,\"a\":[],\"b\":2,\"\xc3\xa9\":1}");
  // The last number is 2^64 - 1, which has to stay an unsigned integer, as a double would round
  // it. The repeated k keeps its later value.
  auto parsed = parse_json(R"({"k":1,"k":2.5,"n":-3,"u":18446744073709551615})");
  EXPECT_EQ(to_text(parsed), R"({"k":2.5,"n":-3,"u":18446744073709551615})");
}

TEST(RecordRead, PathMember) {
  EXPECT_EQ(read_json<rt::WithPath>(R"({"java":"/opt/j/bin/java"})").java, "/opt/j/bin/java");
}

TEST(RecordWrite, PathThatIsNotUtf8Fails) {
  // A file name on Linux may hold any bytes but a JSON string may not, so writing such a path
  // throws instead of altering it.
  std::filesystem::path p("/tmp/\xff");
  try {
    (void)write_json(p);
    FAIL();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "path contains invalid UTF-8 characters");
  }
}

TEST(RecordRead, LenientReadTakesWhatFitsAndPassesOverTheRest) {
  const ReadOptions lenient{.positions = false, .lenient = true};
  auto glance = [&](std::string_view text) { return read_json<rt::Glance>(text, lenient); };

  // Each field is judged on its own: name and count do not fit and fall back, while on, which
  // stands after them, is still taken.
  rt::Glance g = glance(R"({"name": 5, "count": "x", "on": true, "deps": {"a": "1", "b": 2}})");
  EXPECT_EQ(g.name, std::nullopt);
  EXPECT_EQ(g.count, 3u);  // the field's default
  EXPECT_EQ(g.on, std::optional<bool>(true));
  EXPECT_EQ(g.deps, (std::map<std::string, std::string>{{"a", "1"}}));  // a value that does not fit: no key
  EXPECT_EQ(g.req, "");  // missing, and no error
  // A number out of the range of the type is treated like a value of the wrong type. It is neither
  // cut down nor wrapped, so the default of 3 comes out.
  EXPECT_EQ(glance(R"({"count": 4294967296})").count, 3u);
  EXPECT_EQ(glance(R"({"count": -1})").count, 3u);
  EXPECT_EQ(glance(R"({"count": 1.5})").count, 3u);

  // A key given twice: the later decides, also when it does not fit.
  EXPECT_EQ(glance(R"({"name": "a", "name": 7})").name, std::nullopt);
  EXPECT_EQ(glance(R"({"name": 7, "name": "b"})").name, std::optional<std::string>("b"));
  // The later value does not fit, and it removes the entry the earlier one had made instead of
  // leaving the old value standing.
  EXPECT_TRUE(glance(R"({"deps": {"a": "1", "a": 2}})").deps.empty());
  EXPECT_EQ(glance(R"({"deps": {"a": 2, "a": "1"}})").deps, (std::map<std::string, std::string>{{"a", "1"}}));

  // A list keeps its places; an element that is not a record is a default one.
  g = glance(R"({"items": [{"name": "a"}, 5, {"name": 1, "count": 2}, [1, 2]], "req": "r"})");
  // Stops the test before the indexing below when the number of elements is wrong.
  ASSERT_EQ(g.items.size(), 4u);
  EXPECT_EQ(g.items[0].name, "a");
  EXPECT_EQ(g.items[0].count, 7u);
  EXPECT_EQ(g.items[1].name, "");
  EXPECT_EQ(g.items[2].name, "");
  // Only the name of this element failed to fit. The rest of the same record is still read, so its
  // count is 2.
  EXPECT_EQ(g.items[2].count, 2u);
  // Read strictly, an array could stand for a record. Here [1, 2] counts as something that is not
  // a record.
  EXPECT_EQ(g.items[3].name, "");
  EXPECT_EQ(g.req, "r");
  EXPECT_TRUE(glance(R"({"items": {"name": "a"}})").items.empty());

  // A document that is not an object is an empty record; the array form is
  // not taken from other programs.
  for (const char* other : {"[\"a\", 1]", "\"text\"", "null", "12"}) {
    g = glance(other);
    EXPECT_EQ(g.name, std::nullopt) << other;
    // 0 is the struct's own initial value. The record's default of 3 is applied only when an
    // object was read, so the two kinds of empty result can be told apart.
    EXPECT_EQ(g.count, 0u) << other;
  }
  // Deep nesting in a passed-over value is skipped, not a failure.
  EXPECT_EQ(glance(std::string(R"({"name": "n", "on": )") + std::string(600, '[') + std::string(600, ']') + "}").name,
            std::optional<std::string>("n"));

  // Text that is not JSON still fails, wherever it breaks.
  EXPECT_EQ(read_error<rt::Glance>(R"({"name": "a",})", lenient), "trailing comma");
  EXPECT_EQ(read_error<rt::Glance>(R"({"items": [1,]})", lenient), "trailing comma");
  EXPECT_EQ(read_error<rt::Glance>(R"({"name": 5} x)", lenient), "trailing characters");
  EXPECT_EQ(read_error<rt::Glance>(R"({"count": 01})", lenient), "invalid number");
}

// "{}," again and again compresses a thousand to one: a file of another
// program is refused beyond a bound of elements and members, all told, in a
// lenient read as in a strict one, before it becomes millions of records.
TEST(RecordRead, FilesOfOtherProgramsAreBoundInValues) {
  // `n` values: the "items" member and n - 2 empty records, beside "req".
  auto items = [](std::size_t n) {
    std::string text = R"({"req": "r", "items": [)";
    // Written as i + 2 < n because n - 2 would wrap to a huge number for an n below 2.
    for (std::size_t i = 0; i + 2 < n; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]}";
  };
  const std::string refusal = "x.json holds more than 100000 values, far more than any real one, so it was not read.";
  // Only TooManyValues gives its text back bare. Any other tw::Error gets a prefix, so it can
  // never be taken for the expected refusal.
  auto refused = [&](auto&& read) -> std::string {
    try {
      read();
    } catch (const TooManyValues& e) {
      return e.text();
    } catch (const tw::Error& e) {
      return "other error: " + e.text();
    }
    return "no error";
  };

  // The bound is inclusive: 100000 values are read and 100001 are refused. Of the 100000, req and
  // items take one each, which leaves 99998 records.
  EXPECT_EQ(read_json_leniently<rt::Glance>(items(kForeignMaxItems), "x.json").items.size(), kForeignMaxItems - 2);
  EXPECT_EQ(refused([&] { read_json_leniently<rt::Glance>(items(kForeignMaxItems + 1), "x.json"); }), refusal);
  // Strictly, with records that read: "req", "items" and k records of one member each.
  auto named = [](std::size_t k) {
    std::string text = R"({"req": "r", "items": [)";
    for (std::size_t i = 0; i < k; ++i) text += i == 0 ? R"({"name": "a"})" : R"(,{"name": "a"})";
    return text + "]}";
  };
  // Each record counts twice, once as an element and once for its member. With the two outer
  // members, 50000 records make 2 + 2 * 50000 = 100002 values, and one record fewer makes exactly
  // 100000.
  EXPECT_EQ(refused([&] { read_foreign_json<rt::Glance>(named(kForeignMaxItems / 2), "x.json"); }), refusal);
  EXPECT_EQ(read_foreign_json<rt::Glance>(named(kForeignMaxItems / 2 - 1), "x.json").items.size(),
            kForeignMaxItems / 2 - 1);
  EXPECT_EQ(refused([&] { parse_foreign_json(items(kForeignMaxItems + 1), "x.json"); }), refusal);
  EXPECT_EQ(parse_foreign_json(items(kForeignMaxItems), "x.json")->at("items").size(), kForeignMaxItems - 2);

  // Elements that do not fit their type still count: passing over one value
  // never passes over the bound of the whole document.
  std::string misfits = R"({"items": [)";
  // The 100000 numbers and the items member make 100001 values. None of them fits the record type,
  // and they count all the same.
  for (std::size_t i = 0; i < kForeignMaxItems; ++i) misfits += i == 0 ? "5" : ",5";
  misfits += "]}";
  EXPECT_EQ(refused([&] { read_json_leniently<rt::Glance>(misfits, "x.json"); }), refusal);
  std::string members = R"({"deps": {)";
  // Every key is different, so the count does not hang on whether repeated keys merge into one
  // entry.
  for (std::size_t i = 0; i < kForeignMaxItems; ++i) members += fmt::format(R"({}"k{}": 1)", i == 0 ? "" : ",", i);
  members += "}}";
  EXPECT_EQ(refused([&] { read_json_leniently<rt::Glance>(members, "x.json"); }), refusal);

  // A value of an unknown key is skipped, builds nothing and does not count.
  std::string skipped = R"({"other": [)";
  for (std::size_t i = 0; i < 2 * kForeignMaxItems; ++i) skipped += i == 0 ? "{}" : ",{}";
  skipped += R"(], "name": "n"})";
  EXPECT_EQ(read_json_leniently<rt::Glance>(skipped, "x.json").name, std::optional<std::string>("n"));

  // Text that is not JSON is still nothing at all, not a refusal.
  EXPECT_EQ(read_json_leniently<rt::Glance>(items(kForeignMaxItems + 1).substr(0, 500), "x.json").req, "");
  EXPECT_EQ(parse_foreign_json("[1,", "x.json"), std::nullopt);
  // The launcher's own records know no such bound.
  EXPECT_EQ(read_json<rt::Glance>(named(kForeignMaxItems)).items.size(), kForeignMaxItems);
}

TEST(RecordRead, RequiredOrAbsentIsRequiredStrictlyAndAbsentLeniently) {
  using Title = std::optional<std::string>;
  // Given as a string, the value is read in both the object and the array form.
  EXPECT_EQ(read_json<rt::Titled>(R"({"title": "t"})").title, Title("t"));
  EXPECT_EQ(read_json<rt::Titled>(R"(["t", 2])").title, Title("t"));
  // The texts of a plain required string, null refused as well.
  EXPECT_EQ(read_error<rt::Titled>(R"({"n": 1})"), "missing field `title` at line 1 column 8");
  EXPECT_EQ(read_error<rt::Titled>(R"({"title": null})"), "invalid type: null, expected a string at line 1 column 14");
  EXPECT_EQ(read_error<rt::Titled>(R"({"title": 5})"), "invalid type: integer `5`, expected a string at line 1 column 11");
  EXPECT_EQ(read_error<rt::Titled>(R"([null])"), "invalid type: null, expected a string at line 1 column 5");
  EXPECT_EQ(read_error<rt::Titled>(R"({"title": "a", "title": "b"})"), "duplicate field `title` at line 1 column 22");

  // Read leniently, "missing" stays apart from every value, the empty text included.
  const ReadOptions lenient{.positions = false, .lenient = true};
  // Wherever no string decides the value, the title is absent, be it missing, null or of another
  // type. An empty string is still a title.
  const std::pair<const char*, Title> cases[] = {
      {R"({"title": ""})", Title("")},   {R"({"n": 1})", std::nullopt},
      {R"({"title": null})", std::nullopt}, {R"({"title": ["t"]})", std::nullopt},
      {R"({"title": "a", "title": 5})", std::nullopt}, {R"({"title": 5, "title": "b"})", Title("b")},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_json<rt::Titled>(text, lenient).title, want) << text;

  rt::Titled t{"x", 1};
  EXPECT_EQ(write_json(t), R"({"title":"x","n":1})");
}

TEST(RecordRead, WrittenOnlyFieldsAreNotRead) {
  // In the input alpha is treated like an unknown key. Neither its wrong type nor its being given
  // twice is an error, although the same on a read field would be.
  rt::Shown s = read_json<rt::Shown>(R"({"zeta": "z", "alpha": 5, "alpha": [1]})");
  EXPECT_EQ(s.zeta, "z");
  EXPECT_EQ(s.alpha, "");
  EXPECT_EQ(s.mid, 9u);
  // The array form holds the read fields only.
  s = read_json<rt::Shown>(R"(["z", 4])");
  EXPECT_EQ(s.zeta, "z");
  EXPECT_EQ(s.mid, 4u);
  // Two elements and not three: alpha has no place in the array form, so the second element is
  // mid.
  EXPECT_EQ(read_error<rt::Shown>("[]"), "invalid length 0, expected struct Shown with 2 elements at line 1 column 2");
  EXPECT_EQ(read_error<rt::Shown>(R"(["z", 4, "a"])"), "trailing characters at line 1 column 10");
}

TEST(RecordWrite, KeysWrittenSortedAndWrittenOnlyFields) {
  const rt::Shown s{"z", "a", 2};
  // The order of declaration is zeta, alpha, mid. Sorting changes the written keys only, and the
  // array form above still starts with zeta.
  EXPECT_EQ(write_json(s), R"({"alpha":"a","mid":2,"zeta":"z"})");
  EXPECT_EQ(write_json(s, Style::pretty), "{\n  \"alpha\": \"a\",\n  \"mid\": 2,\n  \"zeta\": \"z\"\n}");
}

TEST(RecordRawMembers, EachValueKeepsItsOwnBytesInTheTextsOrder) {
  using Members = std::vector<std::pair<std::string, std::string_view>>;
  // The brace inside the string must not end the object around it, the escape must stay undecoded,
  // and both values of b have to appear. The values are compared as views, so the text is held in
  // a named string that outlives them.
  const std::string text = R"( {"b" : [1, {"x": "}"}] ,"a":"\u0041","b":null} )";
  EXPECT_EQ(tw::record::raw_members(text), (Members{{"b", R"([1, {"x": "}"}])"}, {"a", R"("\u0041")"}, {"b", "null"}}));
  EXPECT_EQ(tw::record::raw_members("{}"), Members{});
  // Covers a document that is no object, text after the object, a member without a value, an
  // object left open and an empty text.
  for (const char* bad : {"[1]", "\"s\"", R"({"a":1} x)", R"({"a":})", R"({"a":1)", ""})
    EXPECT_THROW(tw::record::raw_members(bad), tw::Error) << bad;
}
