#pragma once
// Reading the game's NBT files (`level.dat`, `servers.dat`): big-endian tags,
// compounds, lists and arrays, with gzip unpacking for the files the game
// compresses. A pull reader, not a tree: callers take the few keys they know
// and everything else is skipped after it has been checked, so a hostile file
// costs at most its own bytes in memory. Not a writer.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"

namespace tw::nbt {

// Bounds for files from outside: unpacked size and nesting of compounds and
// lists (the root compound counts as one level).
inline constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;
inline constexpr int kMaxDepth = 512;

enum class Tag : std::uint8_t {
  end = 0,
  byte = 1,
  short_ = 2,
  int_ = 3,
  long_ = 4,
  float_ = 5,
  double_ = 6,
  byte_array = 7,
  string = 8,
  list = 9,
  compound = 10,
  int_array = 11,
  long_array = 12,
};

// The content of one gzip stream, or nothing when `bytes` is not one (a bad
// header, damage, an early end) or unpacks to more than `limit` bytes.
std::optional<std::string> gunzip(std::string_view bytes, std::size_t limit = kMaxBytes);

// The bytes unpacked when they are one gzip stream, else the bytes unchanged.
std::string gunzip_or_raw(std::string bytes);

// Every failure throws a parse `tw::Error`: a length past the end of the
// input, an unknown tag, nesting deeper than `kMaxDepth`, a string that is
// neither Java's modified UTF-8 nor plain UTF-8 (keys included), a value of another kind than expected.
class Reader {
 public:
  // Input larger than `kMaxBytes` is refused here.
  explicit Reader(std::string_view bytes);

  // Reads the root tag, which must be a compound (its name is dropped), and
  // stands inside it.
  void enter_root();
  // The next entry of the compound the reader stands in: its tag and key;
  // false at the compound's end, which leaves the compound.
  bool next(Tag& tag, std::string& key);
  // After `next` gave a compound: stands inside it.
  void enter_compound();

  // Values, read after `next` gave their tag (or as list elements). Strings
  // come back as plain UTF-8.
  std::string read_string();
  std::int64_t read_long();
  // After `next` gave a list: its element tag and count; stands inside the
  // list until `leave_list`. An empty list may name any element tag.
  std::int32_t enter_list(Tag& element);
  void leave_list();

  // Reads past one value of kind `tag`, checking it as if it were read.
  void skip(Tag tag);

  // Throws unless `tag` is `want`.
  static void expect(Tag tag, Tag want, std::string_view key);

 private:
  void need(std::size_t n) const;
  std::uint8_t u8();
  std::uint16_t u16();
  std::int32_t i32();
  std::uint64_t u64();
  void deeper();
  void skip_value(Tag tag, int depth);
  Tag tag_byte();

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Reads the compound the reader stands in to its end. For each entry whose
// key is in `declared`, `field(tag, key)` reads the value; every other entry
// is skipped. A declared key given twice fails with "duplicate field `{}`".
template <class F>
void read_fields(Reader& r, std::initializer_list<std::string_view> declared, F&& field) {
  std::uint64_t seen = 0;  // one bit per declared key
  Tag tag;
  std::string key;
  while (r.next(tag, key)) {
    std::size_t i = 0;
    for (std::string_view d : declared) {
      if (d == key) break;
      ++i;
    }
    if (i == declared.size()) {
      r.skip(tag);
      continue;
    }
    if ((seen >> i) & 1U) throw Error(fmt::format("duplicate field `{}`", key), ErrorKind::parse);
    seen |= std::uint64_t{1} << i;
    field(tag, key);
  }
}

}  // namespace tw::nbt
