#include "files/zip_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
