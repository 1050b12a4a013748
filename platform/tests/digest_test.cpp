#include "base/digest.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tw::digest {
namespace {

namespace fs = std::filesystem;

struct Vector {
  Algorithm algorithm;
  std::string input;
  std::string hex;
};

// Published test vectors (FIPS 180 examples, RFC 1321).
const std::vector<Vector> kVectors = {
    {Algorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Algorithm::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {Algorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Algorithm::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Algorithm::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

TEST(Digest, KnownVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(hex(v.algorithm, v.input), v.hex) << v.input;
    EXPECT_EQ(of(v.algorithm, v.input).size(), digest_size(v.algorithm));
    // Fed one byte at a time (and empty pieces between): the same digest.
    Hasher h(v.algorithm);
    for (char c : v.input) {
      h.update(std::string_view(&c, 1));
      h.update({});
    }
    EXPECT_EQ(h.finish_hex(), v.hex) << v.input;
  }
  EXPECT_EQ(sha1_hex("abc"), kVectors[1].hex);
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(Digest, FileReadInChunks) {
  test::TempDir dir;
  // Larger than one read and not a multiple of it.
  std::string big;
  for (int i = 0; big.size() < 700'001; ++i) big += std::to_string(i * 7919) + ",";
  test::write_file(dir / "big", big);
  test::write_file(dir / "empty", "");
  fs::create_symlink(dir / "big", dir / "link");
  for (Algorithm a : {Algorithm::sha1, Algorithm::sha256, Algorithm::sha512, Algorithm::md5}) {
    EXPECT_EQ(file_hex(a, dir / "big"), hex(a, big));
    EXPECT_EQ(file_hex(a, dir / "link"), hex(a, big));
    EXPECT_EQ(file_hex(a, dir / "empty"), hex(a, ""));
  }
  // Around the read size (256 KiB), where a file ends on or just past one read.
  for (std::size_t n : {1UL, 262'143UL, 262'144UL, 262'145UL, 524'288UL, 524'289UL}) {
    const std::string bytes = big.substr(0, n);
    test::write_file(dir / "edge", bytes);
    EXPECT_EQ(file_hex(Algorithm::sha1, dir / "edge"), hex(Algorithm::sha1, bytes)) << n;
  }
  EXPECT_EQ(file_hex(Algorithm::sha1, dir / "missing"), std::nullopt);
  EXPECT_EQ(file_hex(Algorithm::sha1, dir.path()), std::nullopt);
  // A FIFO with no writer would hang a plain open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(file_hex(Algorithm::sha1, dir / "fifo"), std::nullopt);
}

// With a length asked for, a file of another length has no digest; the
// length is checked before a byte is read, so a FIFO still never blocks.
TEST(Digest, FileOfAnExpectedLength) {
  test::TempDir dir;
  const std::string bytes(300'000, 'q');
  test::write_file(dir / "file", bytes);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::optional<std::string> digest = hex(Algorithm::sha256, bytes);
  const struct {
    const char* name;
    std::optional<std::uint64_t> size;
    std::optional<std::string> expected;
  } cases[] = {
      {"file", bytes.size(), digest},
      {"file", std::nullopt, digest},
      {"file", bytes.size() - 1, std::nullopt},
      {"file", bytes.size() + 1, std::nullopt},
      {"file", 0, std::nullopt},
      {"missing", 0, std::nullopt},
      {"fifo", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_hex(Algorithm::sha256, dir / c.name, c.size), c.expected) << c.name << " " << c.size.value_or(7);
}

TEST(Digest, HexComparisonFoldsOnlyAsciiLetters) {
  const std::string h = sha1_hex("abc");
  EXPECT_TRUE(hex_equals("A9993E364706816ABA3E25717850C26C9CD0D89D", h));
  EXPECT_TRUE(hex_equals(h, h));
  EXPECT_FALSE(hex_equals(h.substr(1), h));
  EXPECT_FALSE(hex_equals(h + "0", h));
  EXPECT_FALSE(hex_equals(" " + h.substr(1), h));
  EXPECT_FALSE(hex_equals("", h));
  EXPECT_TRUE(hex_equals("", ""));
}

}  // namespace
}  // namespace tw::digest
