#include "instance/game_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;
using W = test::NbtWriter;

std::string level(std::string_view name, std::int64_t last) {
  return W().compound("").compound("Data").string("LevelName", name).long_("LastPlayed", last).end().end().bytes();
}

void world(const test::TempDir& inst, const std::string& folder, const std::string& bytes, std::int64_t mtime) {
  test::write_file(inst / "saves" / folder / "level.dat", bytes, mtime);
}

TEST(InstanceGameFiles, EmptyInstanceGivesEmptyLists) {
  test::TempDir inst;
  EXPECT_TRUE(list_worlds(inst.path()).empty());
  EXPECT_TRUE(read_servers_dat(inst.path()).empty());
  EXPECT_TRUE(read_recent_servers_from_log(inst.path()).empty());
  EXPECT_FALSE(has_level_dat(inst.path()));
}

TEST(InstanceGameFiles, WorldsTakeNameAndTimeOrTheirFallbacks) {
  test::TempDir inst;
  const std::int64_t mtime = 1'600'000'000'000;
  world(inst, "gz", test::gzip_bytes(level("Gzip World", 5'000)), mtime);
  world(inst, "raw", level("Raw World", 4'000), mtime);
  world(inst, "noname", test::gzip_bytes(level("", 3'000)), mtime);
  world(inst, "zero", test::gzip_bytes(level("Zero", 0)), mtime + 1);
  world(inst, "negative", test::gzip_bytes(level("Neg", -5)), mtime + 2);
  world(inst, "nodata", test::gzip_bytes(W().compound("").compound("Other").end().end().bytes()), mtime + 3);
  world(inst, "repeated", test::gzip_bytes(W().compound("").compound("Data").string("LevelName", "a")
                                               .string("LevelName", "b").end().end().bytes()), mtime + 4);
  world(inst, "badutf8", level("\xff", 9'000), mtime + 5);
  world(inst, "bomb", test::gzip_bytes(std::string(65 * 1024 * 1024, '\0')), mtime + 6);
  std::string deep = W().compound("").bytes();
  for (int i = 0; i < 600; ++i) deep += W().compound("n").bytes();
  world(inst, "deep", deep + std::string(601, '\0'), mtime + 7);
  fs::create_directories(inst / "saves" / "nolevel");
  test::write_file(inst / "saves" / "file.txt", "x");
  test::write_file(inst / "saves" / "gz" / "icon.png", "png");
  fs::create_directories(inst / "saves" / "raw" / "icon.png");  // a folder is no icon

  std::vector<WorldEntry> want = {
      {"deep", "deep", static_cast<std::uint64_t>(mtime + 7), std::nullopt},
      {"bomb", "bomb", static_cast<std::uint64_t>(mtime + 6), std::nullopt},
      {"badutf8", "badutf8", static_cast<std::uint64_t>(mtime + 5), std::nullopt},
      {"repeated", "repeated", static_cast<std::uint64_t>(mtime + 4), std::nullopt},
      {"nodata", "nodata", static_cast<std::uint64_t>(mtime + 3), std::nullopt},
      {"negative", "Neg", static_cast<std::uint64_t>(mtime + 2), std::nullopt},
      {"zero", "Zero", static_cast<std::uint64_t>(mtime + 1), std::nullopt},
      {"gz", "Gzip World", 5'000, (inst / "saves" / "gz" / "icon.png").string()},
      {"raw", "Raw World", 4'000, std::nullopt},
      {"noname", "noname", 3'000, std::nullopt},
  };
  EXPECT_EQ(list_worlds(inst.path()), want);
  EXPECT_TRUE(has_level_dat(inst / "saves" / "gz"));
  EXPECT_FALSE(has_level_dat(inst / "saves" / "nolevel"));
}

TEST(InstanceGameFiles, EqualTimesKeepTheListingOrderAndFifosAreSkipped) {
  test::TempDir inst;
  world(inst, "a", level("A", 7), 1);
  world(inst, "b", level("B", 7), 1);
  fs::create_directories(inst / "saves" / "fifo");
  ASSERT_EQ(::mkfifo((inst / "saves" / "fifo" / "level.dat").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((inst / "servers.dat").c_str(), 0600), 0);
  const auto worlds = list_worlds(inst.path());
  ASSERT_EQ(worlds.size(), 2u);
  EXPECT_EQ(worlds[0].last_ms, 7u);
  EXPECT_EQ(worlds[1].last_ms, 7u);
  EXPECT_TRUE(read_servers_dat(inst.path()).empty());
  EXPECT_FALSE(has_level_dat(inst / "saves" / "fifo"));
}

// A sparse file of gigabytes is judged by its size and never read.
TEST(InstanceGameFiles, GameFilesLargerThanTheCapAreNotRead) {
  test::TempDir inst;
  fs::create_directories(inst / "saves" / "huge");
  {
    std::ofstream(inst / "saves" / "huge" / "level.dat").close();
    std::ofstream(inst / "servers.dat").close();
  }
  fs::resize_file(inst / "saves" / "huge" / "level.dat", 3ull << 30);
  fs::resize_file(inst / "servers.dat", 3ull << 30);
  const auto worlds = list_worlds(inst.path());
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].name, "huge");
  EXPECT_TRUE(read_servers_dat(inst.path()).empty());
}

// Listing again reads only what changed: a level.dat of the same size and
// time gives what it gave before, even when its bytes differ.
TEST(InstanceGameFiles, AnUnchangedLevelDatIsNotReadAgain) {
  test::TempDir inst;
  world(inst, "w", level("Alpha", 7), 1'600'000'000'000);
  ASSERT_EQ(list_worlds(inst.path()).at(0).name, "Alpha");
  world(inst, "w", level("Omega", 7), 1'600'000'000'000);
  EXPECT_EQ(list_worlds(inst.path()).at(0).name, "Alpha");
  world(inst, "w", level("Omega", 7), 1'600'000'000'001);
  EXPECT_EQ(list_worlds(inst.path()).at(0).name, "Omega");
  world(inst, "w", level("Omega!", 7), 1'600'000'000'001);
  EXPECT_EQ(list_worlds(inst.path()).at(0).name, "Omega!");
  // A bomb that did not decode is remembered as such.
  world(inst, "bomb", test::gzip_bytes(std::string(65 * 1024 * 1024, '\0')), 5);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(list_worlds(inst.path()).back().name, "bomb");
}

TEST(InstanceGameFiles, ServerListKeepsFileOrderAndNamesBlankOnesByIp) {
  test::TempDir inst;
  W w;
  w.compound("").list("servers", W::kCompound, 4);
  w.string("name", "  Spaced").string("ip", "a.example:25570").string("icon", "iVBOR").int_("acceptTextures", 1).end();
  w.string("name", " \t").string("ip", "b.example").end();
  w.string("name", "Blank ip").string("ip", "  ").end();
  w.string("ip", " c.example ").end();
  w.end();
  test::write_file(inst / "servers.dat", w.bytes());
  const std::vector<ServerEntry> want = {
      {"  Spaced", "a.example:25570", "data:image/png;base64,iVBOR"},
      {"b.example", "b.example", std::nullopt},
      {" c.example ", " c.example ", std::nullopt},
  };
  EXPECT_EQ(read_servers_dat(inst.path()), want);

  W twice;
  twice.compound("").list("servers", W::kCompound, 1).string("ip", "a").string("ip", "b").end().end();
  test::write_file(inst / "servers.dat", twice.bytes());
  EXPECT_TRUE(read_servers_dat(inst.path()).empty());
}

// A list of millions of empty entries (a few kilobytes once zipped into a
// pack) is dropped entry by entry: reading it needs little more than the
// file itself, and the real entry before them still comes through.
TEST(InstanceGameFiles, EmptyServerEntriesCostNothingToSkip) {
  test::TempDir inst;
  constexpr std::int32_t kEmpty = 8 * 1024 * 1024;
  W w;
  w.compound("").list("servers", W::kCompound, kEmpty + 1);
  w.string("name", "Real").string("ip", "real.example").end();
  w.raw(std::string(kEmpty, '\0'));  // each an empty compound
  w.end();
  test::write_file(inst / "servers.dat", w.bytes());
  const long found = test::with_memory_room(64ull * 1024 * 1024, [&]() -> long {
    const auto servers = read_servers_dat(inst.path());
    return servers.size() == 1 && servers[0].ip == "real.example" ? 1 : 0;
  });
  EXPECT_EQ(found, 1);
}

// Only the first 10,000 entries of a list are read; the ones with a blank ip
// among them count towards that.
TEST(InstanceGameFiles, OnlyTheFirstTenThousandServerEntriesAreRead) {
  test::TempDir inst;
  W w;
  w.compound("").list("servers", W::kCompound, 10'002);
  w.string("ip", "").end();
  for (int i = 1; i < 10'002; ++i) w.string("ip", fmt::format("s{}.example", i)).end();
  w.end();
  test::write_file(inst / "servers.dat", w.bytes());
  const auto servers = read_servers_dat(inst.path());
  ASSERT_EQ(servers.size(), 9'999u);
  EXPECT_EQ(servers.front().ip, "s1.example");
  EXPECT_EQ(servers.back().ip, "s9999.example");
}

// The game writes names in Java's modified UTF-8: an emoji as two surrogate
// halves, U+0000 as C0 80. Such a world keeps its name and its LastPlayed.
TEST(InstanceGameFiles, NamesWrittenByTheGameAreRead) {
  test::TempDir inst;
  world(inst, "emoji", test::gzip_bytes(level(test::java_utf(u"Castle \U0001F3F0"), 2'000)), 9'000'000);
  world(inst, "nul", test::gzip_bytes(level(test::java_utf(std::u16string_view(u"a\0b", 3)), 1'000)), 9'000'000);
  const std::vector<WorldEntry> worlds = {
      {"emoji", "Castle \U0001F3F0", 2'000, std::nullopt},
      {"nul", std::string("a\0b", 3), 1'000, std::nullopt},
  };
  EXPECT_EQ(list_worlds(inst.path()), worlds);

  W w;
  w.compound("").list("servers", W::kCompound, 2);
  w.string("name", test::java_utf(u"\U0001F525 Fire \u00e9")).string("ip", "fire.example").end();
  w.string("name", "Plain").string("ip", "plain.example").end();
  w.end();
  test::write_file(inst / "servers.dat", w.bytes());
  const std::vector<ServerEntry> servers = {
      {"\U0001F525 Fire \u00e9", "fire.example", std::nullopt},
      {"Plain", "plain.example", std::nullopt},
  };
  EXPECT_EQ(read_servers_dat(inst.path()), servers);
}

TEST(InstanceGameFiles, LogGivesEachServerOnceByItsLastConnection) {
  struct Case {
    const char* log;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"[12:00:00] [Render thread/INFO]: Connecting to A, 25565\n"
       "[12:01:00] [Render thread/INFO]: Connecting to B, 25570\r\n"
       "[12:02:00] [Render thread/INFO]: Connecting to A, 25565",
       {"B:25570", "A"}},
      {"[12:00:00] [Render thread/INFO]: Connecting to bad host, 25565\n"
       "[12:00:00] [Render thread/INFO]: Connecting to nocomma\n"
       "[12:00:00] [Render thread/INFO]: Connecting to , 1\n",
       {}},
      {"[12:00:00] [Render thread/INFO]: Connecting to  h ,  x ,y\n", {"h:x"}},
      {"[12:00:00] [Render thread/INFO]: Connecting to A, 25565\n\xff\n", {}},
      // Only the game's own line counts: the words inside another message
      // (a chat line, a player's text, a mod's warning) or a line of
      // another shape are no joined server.
      {"[12:00:00] [Render thread/INFO]: [CHAT] Connecting to x, 1\n"
       "[12:00:00] [Render thread/INFO]: [System] [CHAT] <Steve> Connecting to y, 2\n"
       "[12:00:00] [Render thread/WARN]: Connecting to z, 3\n"
       "Connecting to bare, 4\n"
       "x Connecting to h, 5\n"
       "[12:00:00] Connecting to w, 6\n"
       "[12:00:00] [main/INFO]: Connecting to old.example, 25565\r\n",
       {"old.example"}},
  };
  for (const auto& c : cases) {
    test::TempDir inst;
    test::write_file(inst / "logs" / "latest.log", c.log);
    EXPECT_EQ(read_recent_servers_from_log(inst.path()), c.want) << c.log;
  }
}

// The addresses are taken in one pass from the end of the log: a log of
// hundreds of thousands of connections took hours when the list was
// searched again for each line. The newest kMaxLoggedServers are given.
TEST(InstanceGameFiles, ALogOfManyConnectionsIsReadInOnePass) {
  test::TempDir inst;
  constexpr std::size_t kLines = 400'000;
  std::string log;
  for (std::size_t i = 0; i < kLines; ++i)
    log += fmt::format("[12:00:00] [Render thread/INFO]: Connecting to s{}.example, {}\n", i % (kLines / 2), 1000 + i);
  log += "[12:00:01] [Render thread/INFO]: Connecting to s7.example, 1000\n";
  test::write_file(inst / "logs" / "latest.log", log);
  const std::vector<std::string> servers = read_recent_servers_from_log(inst.path());
  ASSERT_EQ(servers.size(), kMaxLoggedServers);
  EXPECT_EQ(servers.front(), fmt::format("s{}.example:{}", kLines - kMaxLoggedServers + 1 - kLines / 2,
                                         1000 + kLines - kMaxLoggedServers + 1));
  EXPECT_EQ(servers[servers.size() - 2], fmt::format("s{}.example:{}", kLines / 2 - 1, 1000 + kLines - 1));
  EXPECT_EQ(servers.back(), "s7.example:1000");
}

}  // namespace
}  // namespace tw::instance
