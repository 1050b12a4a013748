#include "files/zip_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;

struct Opener {
  const char* label;
  std::function<ZipReader(const test::TempDir&, const std::string&)> open;
};

const Opener kOpeners[] = {
    {"file",
     [](const test::TempDir& dir, const std::string& bytes) {
       test::write_file(dir / "archive.zip", bytes);
       return ZipReader(RegularFile::open(dir / "archive.zip"));
     }},
    {"memory", [](const test::TempDir&, const std::string& bytes) { return ZipReader::in_memory(bytes); }},
};


std::uint64_t le(const std::string& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
void put(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `zip` (no comment, one disk) with its end record saying `entries`: the
// 16-bit count rewritten, or a zip64 end record and locator added before a
// plain record that sends the reader to them. Size and offset of the
// directory stay true.
std::string claiming(const std::string& zip, std::uint64_t entries, bool zip64) {
  const std::size_t eocd = zip.size() - 22;
  const std::uint64_t cd_size = le(zip, eocd + 12, 4);
  const std::uint64_t cd_offset = le(zip, eocd + 16, 4);
  std::string out = zip.substr(0, eocd);
  if (!zip64) {
    out += std::string("PK\x05\x06", 4);
    put(out, 0, 4);
    put(out, entries, 2);
    put(out, entries, 2);
    put(out, cd_size, 4);
    put(out, cd_offset, 4);
    put(out, 0, 2);
    return out;
  }
  const std::uint64_t eocd64 = out.size();
  out += std::string("PK\x06\x06", 4);
  put(out, 44, 8);
  put(out, 45, 2);
  put(out, 45, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, entries, 8);
  put(out, entries, 8);
  put(out, cd_size, 8);
  put(out, cd_offset, 8);
  out += std::string("PK\x06\x07", 4);
  put(out, 0, 4);
  put(out, eocd64, 8);
  put(out, 1, 4);
  out += std::string("PK\x05\x06", 4);
  put(out, 0, 4);
  put(out, 0xffff, 2);
  put(out, 0xffff, 2);
  put(out, 0xffffffff, 4);
  put(out, 0xffffffff, 4);
  put(out, 0, 2);
  return out;
}

TEST(ZipReader, NamesWithANulAreToldApartFromNamesWithASpace) {
  const std::string bytes = test::RawZipBuilder()
                                .add("plain.txt", "p")
                                .add(std::string("nul\0name.txt", 12), "hidden")
                                .add("real space.txt", "s")
                                .bytes();
  for (const auto& opener : kOpeners) {
    test::TempDir dir;
    ZipReader opened = opener.open(dir, bytes);
    // The directory is read by hand only when asked, also after a move.
    const ZipReader zip = std::move(opened);
    ASSERT_EQ(zip.size(), 3u) << opener.label;
    EXPECT_EQ(zip.name(1), "nul name.txt") << opener.label;  // as the ZIP library shows it
    EXPECT_FALSE(zip.name_has_nul(0)) << opener.label;
    EXPECT_TRUE(zip.name_has_nul(1)) << opener.label;
    EXPECT_FALSE(zip.name_has_nul(2)) << opener.label;
    EXPECT_FALSE(zip.name_has_nul(3)) << opener.label;  // past the end
    EXPECT_EQ(zip.read(*zip.find("real space.txt"), 16), "s") << opener.label;
  }
}

TEST(ZipReader, FromMemoryReadsAndFailsLikeAFile) {
  const std::string bytes = test::ZipBuilder().add("a.txt", "alpha").add("b.txt", std::string(100, 'b')).bytes();
  for (const auto& opener : kOpeners) {
    test::TempDir dir;
    const ZipReader zip = opener.open(dir, bytes);
    ASSERT_EQ(zip.size(), 2u) << opener.label;
    EXPECT_EQ(zip.name(0), "a.txt") << opener.label;
    EXPECT_EQ(zip.declared_size(1), 100u) << opener.label;
    EXPECT_EQ(zip.read(*zip.find("a.txt"), 5), "alpha") << opener.label;
    EXPECT_EQ(test::error_of([&] { (void)zip.read(1, 99); }), "the entry is too large to read") << opener.label;
    EXPECT_EQ(zip.find("c.txt"), std::nullopt) << opener.label;
    EXPECT_EQ(test::error_of([&] { (void)opener.open(dir, "just some text, long enough to look for an end record"); }),
              "Not a zip archive")
        << opener.label;
  }
  // The bytes belong to the reader: the caller's copy may go.
  std::string moved = bytes;
  const ZipReader zip = ZipReader::in_memory(std::move(moved));
  moved.assign(bytes.size(), 'x');
  EXPECT_EQ(zip.read(1, 100), std::string(100, 'b'));
}

// An end record can claim up to 2^64 entries in a few bytes. The ZIP library
// weighs a zip64 count against the directory's size before it makes room
// for one entry each, and a plain count is at most 65,535: such an archive is
// refused as damaged within a room far smaller than the claim, and a true
// zip64 archive still opens.
TEST(ZipReader, AnEndRecordClaimingMoreEntriesThanItsDirectoryHoldsIsRefusedCheaply) {
  const std::string zip = test::RawZipBuilder().add("a.txt", "alpha").bytes();
  struct Case {
    std::uint64_t entries;
    bool zip64;
  };
  const Case cases[] = {{std::uint64_t{1} << 22, true}, {std::uint64_t{1} << 27, true},
                        {std::uint64_t{1} << 40, true}, {~std::uint64_t{0}, true},
                        {2, true},                      {65535, false}};
  for (const auto& opener : kOpeners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(opener.label) + " " + std::to_string(c.entries) + (c.zip64 ? " zip64" : ""));
      test::TempDir dir;
      const std::string bytes = claiming(zip, c.entries, c.zip64);
      // 1: refused as damaged; 0: opened; 2: another error; -1: the room ran out.
      const long got = test::with_memory_room(64ull << 20, [&]() -> long {
        try {
          (void)opener.open(dir, bytes);
        } catch (const Error& e) {
          return e.text() == "Zip archive inconsistent" ? 1 : 2;
        }
        return 0;
      });
      EXPECT_EQ(got, 1) << test::error_of([&] { (void)opener.open(dir, bytes); });
    }
    test::TempDir dir;
    const ZipReader zip64 = opener.open(dir, claiming(zip, 1, true));
    ASSERT_EQ(zip64.size(), 1u) << opener.label;
    EXPECT_EQ(zip64.read(0, 5), "alpha") << opener.label;
  }
}

TEST(RegularFile, ALinkIsFollowedUnlessRefusedAndTheSizeIsKept) {
  test::TempDir dir;
  test::write_file(dir / "real.zip", "12345");
  fs::create_symlink(dir / "real.zip", dir / "link.zip");
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);

  EXPECT_EQ(RegularFile::open(dir / "real.zip", RegularFile::Links::refuse).size(), 5u);
  EXPECT_EQ(RegularFile::open(dir / "link.zip").size(), 5u);
  EXPECT_EQ(test::error_of([&] { (void)RegularFile::open(dir / "link.zip", RegularFile::Links::refuse); }),
            "not a regular file");
  for (const auto links : {RegularFile::Links::follow, RegularFile::Links::refuse}) {
    EXPECT_EQ(test::error_of([&] { (void)RegularFile::open(dir / "pipe.zip", links); }), "not a regular file");
    EXPECT_EQ(test::error_of([&] { (void)RegularFile::open(dir / "gone.zip", links); }), "No such file or directory");
  }
}

// The zone named at start-up is the file the C library read by itself, so
// every local time stays as it was, summer and winter; a TZ given by the
// user is left as it is.
TEST(ZipReader, SettlingTheTimeZoneKeepsLocalTimes) {
  const auto local_times = [] {
    std::vector<std::string> out;
    for (const std::time_t t : {std::time_t{0}, std::time_t{1'700'000'000}, std::time_t{1'720'000'000}}) {
      std::tm tm{};
      ::localtime_r(&t, &tm);
      char text[64];
      std::strftime(text, sizeof text, "%F %T %z %Z", &tm);
      out.emplace_back(text);
    }
    return out;
  };
  {
    test::ScopedEnv unset("TZ", std::nullopt);
    ::tzset();
    const std::vector<std::string> before = local_times();
    settle_local_time_zone();
    EXPECT_EQ(local_times(), before);
    std::error_code ec;
    const fs::path target = fs::read_symlink("/etc/localtime", ec);
    const std::string resolved = (fs::path("/etc") / target).lexically_normal().string();
    if (!ec && resolved.starts_with("/usr/share/zoneinfo/")) {
      ASSERT_NE(std::getenv("TZ"), nullptr);
      EXPECT_EQ(std::getenv("TZ"), resolved.substr(20));
    }
  }
  {
    test::ScopedEnv given("TZ", "UTC0");
    settle_local_time_zone();
    EXPECT_STREQ(std::getenv("TZ"), "UTC0");
  }
  ::tzset();
}

}  // namespace
}  // namespace tw::files
