/*
 * Tests the zip writer by comparing the bytes it makes and by reading its archives back, through
 * JarReader and through the unzip command. The central promise is that the same input gives the
 * same archive, whether entries are given whole, streamed, or deflated ahead on helper threads,
 * and whether the output goes to memory, a plain file or an atomic file. Several tests therefore
 * build one reference archive in memory and hold the others against it. The rest cover names,
 * walked folders, failures, and what a writer leaves when it is dropped.
 */
#include "files/zip_writer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/atomic_file.hpp"
#include "content/mod_json.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/small_disk.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) { return test::command_output(command); }

// The names come in the order the reader lists them, which the tests rely on to check the order of
// writing.
std::vector<std::string> names_in(const std::string& archive) {
  return content::JarReader::open_bytes(archive).entry_names();
}

class ZipWriterTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

// A streamed entry, fed in small uneven pieces, gives the bytes `add` gives
// for the same data, in memory, in a file and in an atomic file alike (each
// fills in its headers' sizes its own way); the digest sees every byte once.
TEST_F(ZipWriterTest, StreamedEntriesAreTheBytesOfWholeOnes) {
  std::string data;
  // The pattern is fixed, so each run sees the same 700,000 bytes. A value is at most 250 + 4 =
  // 254 and fits a byte, and the product may wrap, which is well defined for unsigned numbers.
  for (std::uint32_t i = 0; i < 700'000; ++i) data.push_back(static_cast<char>((i * 7919u) % 251 + (i % 3 ? 0 : i % 5)));
  const auto streamed = [&](ZipWriter& zip, std::string& seen) {
    std::size_t at = 0;
    zip.add_stream("big.bin", [&](char* buf, std::size_t size) {
      // The piece length shifts with the position, so pieces do not line up with a round buffer
      // size: the first is at most 40,000 bytes, and one starting at 40,000 is at most 40,000 +
      // 920. Once the data is used up the minimum is 0, and returning 0 ends the entry.
      const std::size_t n = std::min({size, data.size() - at, std::size_t{40'000} + at % 977});
      std::copy_n(data.data() + at, n, buf);
      at += n;
      return n;
    }, [&](std::string_view piece) { seen.append(piece); });
    // The very first call returns 0, so this entry is empty and must still equal one added with an
    // empty string.
    zip.add_stream("empty.txt", [](char*, std::size_t) { return std::size_t{0}; });
  };
  ZipWriter whole = ZipWriter::in_memory();
  whole.add("big.bin", data);
  whole.add("empty.txt", "");
  const std::string want = whole.finish();

  ZipWriter memory = ZipWriter::in_memory();
  std::string seen;
  streamed(memory, seen);
  EXPECT_EQ(memory.finish(), want);
  // The callback has to see the plain data, in order and without gaps or repeats, not the deflated
  // bytes.
  EXPECT_EQ(seen, data);

  // The writer is finished and gone before the commit, so the file that appears under its final
  // name is already a whole archive.
  AtomicFile out = AtomicFile::create(dir / "out.zip");
  {
    ZipWriter file = ZipWriter::into(out);
    std::string ignored;
    streamed(file, ignored);
    file.finish();
  }
  out.commit();
  EXPECT_EQ(test::read_file(dir / "out.zip"), want);

  {
    ZipWriter file = ZipWriter::to_file(dir / "plain.zip");
    std::string ignored;
    streamed(file, ignored);
    // Only a writer in memory returns the archive from finish; one that writes to a file returns
    // an empty string.
    EXPECT_EQ(file.finish(), "");
  }
  EXPECT_EQ(test::read_file(dir / "plain.zip"), want);
}

TEST_F(ZipWriterTest, AFolderTreeReadsBackDeflatedAndDatedAtTheEpochOfTheFormat) {
  test::write_file(dir / "config" / "a.txt", "alpha alpha alpha", 1'700'000'000'000);
  test::write_file(dir / "config" / "sub" / "b.txt", "");
  fs::create_directories(dir / "config" / "empty");
  const fs::path archive = dir / "out.zip";
  // Starting at 3 shows that the walk adds to the caller's count and does not reset it: two files
  // make it 5. The empty folder gets no entry and is not counted.
  std::uint64_t files = 3;
  {
    ZipWriter zip = ZipWriter::to_file(archive);
    zip_add_dir(zip, dir / "config", "config", false, files);
    zip.finish();
  }
  EXPECT_EQ(files, 5u);

  const std::string listing = run("unzip -Z '" + archive.string() + "'");
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
  for (const char* name : {"config/a.txt", "config/sub/b.txt"}) {
    const auto at = listing.find(name);
    ASSERT_NE(at, std::string::npos) << listing;
    // Cuts out the part of the listing line before the name, from just after the previous line
    // break, where the method and date stand.
    const std::string line = listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
    // The date is the earliest a zip entry can hold, although a.txt was given a time in 2023. The
    // empty file is stored with the deflate method as well.
    EXPECT_NE(line.find("defN 80-Jan-01 00:00"), std::string::npos) << line;
  }
  EXPECT_EQ(listing.find("empty"), std::string::npos) << listing;
  // CRCs and sizes as an outside reader checks them.
  EXPECT_NE(run("unzip -t '" + archive.string() + "'").find("No errors detected"), std::string::npos);

  const auto reader = content::JarReader::open_file(archive);
  EXPECT_EQ(reader.entry("config/a.txt", 1024), "alpha alpha alpha");
  EXPECT_EQ(reader.entry("config/sub/b.txt", 1024), "");
}

TEST_F(ZipWriterTest, TheSameInputGivesTheSameBytes) {
  test::write_file(dir / "f" / "x.txt", "one", 1'000);
  const auto build = [&] {
    ZipWriter zip = ZipWriter::in_memory();
    std::uint64_t files = 0;
    zip_add_file(zip, dir / "f" / "x.txt", "x.txt", files);
    zip.add("manifest.json", "{}");
    return zip.finish();
  };
  const std::string first = build();
  // Only the modification time changes between the two builds, so equal bytes prove that it does
  // not reach the archive.
  test::set_mtime(dir / "f" / "x.txt", 9'000'000);
  EXPECT_EQ(build(), first);
  EXPECT_EQ(names_in(first), (std::vector<std::string>{"x.txt", "manifest.json"}));
}

TEST_F(ZipWriterTest, ADuplicateNameFailsBeforeTheFileIsRead) {
  ZipWriter zip = ZipWriter::in_memory();
  std::uint64_t files = 0;
  test::write_file(dir / "a.txt", "a");
  zip_add_file(zip, dir / "a.txt", "pack/a.txt", files);
  // Backslashes become slashes before names are compared, so this counts as the same entry as the
  // one above.
  EXPECT_EQ(test::error_of([&] { zip_add_file(zip, dir / "a.txt", "pack\\a.txt", files); }),
            "pack/a.txt is already in the archive");
  // The file does not exist, yet the error is about the name: the duplicate is found before the
  // disk is touched.
  EXPECT_EQ(test::error_of([&] { zip_add_file(zip, dir / "missing.txt", "pack/a.txt", files); }),
            "pack/a.txt is already in the archive");
  EXPECT_EQ(test::error_of([&] { zip.add("pack/a.txt", "again"); }), "pack/a.txt is already in the archive");
  EXPECT_EQ(files, 1u);
  // The refused calls leave the writer usable and add nothing, neither to the archive nor to the
  // count. After finish, by contrast, each further entry is an error.
  EXPECT_EQ(names_in(zip.finish()), std::vector<std::string>{"pack/a.txt"});
  EXPECT_EQ(test::error_of([&] { zip.add("late", ""); }), "the archive is already finished");
}

TEST_F(ZipWriterTest, LoginLikeNamesAreLeftOutOnlyWhenAsked) {
  test::write_file(dir / "cfg" / "keep.txt", "k");
  test::write_file(dir / "cfg" / "online.json", "t");
  test::write_file(dir / "cfg" / "MyAccounts.json", "t");
  test::write_file(dir / "cfg" / "tokens" / "inside.txt", "t");
  const auto build = [&](bool skip) {
    ZipWriter zip = ZipWriter::in_memory();
    std::uint64_t files = 0;
    zip_add_dir(zip, dir / "cfg", "config", skip, files);
    auto names = names_in(zip.finish());
    // Sorted because the order in which a folder is walked is not fixed. Capitals sort before
    // small letters, hence MyAccounts.json ahead of keep.txt in the expected list.
    std::sort(names.begin(), names.end());
    return names;
  };
  // The match ignores case and finds a word inside a longer name, as MyAccounts.json shows.
  // inside.txt has a harmless name itself and is dropped because of the folder it lies in.
  EXPECT_EQ(build(true), std::vector<std::string>{"config/keep.txt"});
  EXPECT_EQ(build(false), (std::vector<std::string>{"config/MyAccounts.json", "config/keep.txt",
                                                    "config/online.json", "config/tokens/inside.txt"}));
}

TEST_F(ZipWriterTest, MissingFoldersLinksAndBackslashes) {
  ZipWriter zip = ZipWriter::in_memory();
  std::uint64_t files = 0;
  // A folder that is not there adds nothing and is no error, unlike a single file that is missing.
  zip_add_dir(zip, dir / "missing", "x", false, files);
  EXPECT_EQ(files, 0u);

  test::write_file(dir / "outside" / "secret.txt", "s");
  test::write_file(dir / "w" / "level.dat", "l");
  fs::create_directory_symlink(dir / "outside", dir / "w" / "linked-dir");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "w" / "linked.txt");
  // Both links are left out, so nothing from the outside folder gets in and only level.dat is
  // counted. The backslash in the prefix becomes a slash, while the space stays.
  zip_add_dir(zip, dir / "w", "saves\\My World", false, files);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(names_in(zip.finish()), std::vector<std::string>{"saves/My World/level.dat"});
}

TEST_F(ZipWriterTest, AFileThatCannotBeReadEndsTheWalk) {
  ZipWriter zip = ZipWriter::in_memory();
  std::uint64_t files = 0;
  EXPECT_EQ(test::error_of([&] { zip_add_file(zip, dir / "gone.txt", "gone.txt", files); }),
            "read " + (dir / "gone.txt").string() + ": No such file or directory");
  fs::create_directories(dir / "d");
  ASSERT_EQ(::mkfifo((dir / "d" / "pipe").c_str(), 0600), 0);
  // Named directly, a FIFO is refused without blocking; in a walked folder
  // it is passed over and named.
  EXPECT_EQ(test::error_of([&] { zip_add_file(zip, dir / "d" / "pipe", "pipe", files); }),
            "read " + (dir / "d" / "pipe").string() + ": not a regular file");
  test::write_file(dir / "d" / "kept.txt", "kept");
  std::vector<std::string> skipped;
  // The skipped list holds names as they would stand in the archive, not paths on disk. The pipe
  // is missing from the count as well, and the two failed calls before left no entry behind.
  zip_add_dir(zip, dir / "d", "d", false, files, &skipped);
  EXPECT_EQ(skipped, std::vector<std::string>{"d/pipe"});
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(zip.entry_count(), 1u);
}

TEST_F(ZipWriterTest, AnArchiveDroppedUnfinishedIsStillComplete) {
  const fs::path archive = dir / "partial.zip";
  {
    ZipWriter zip = ZipWriter::to_file(archive);
    // There is no finish call here: the destructor has to write the central directory, without
    // which a reader could not open the file.
    zip.add("first.txt", "written before the failure");
  }
  EXPECT_EQ(content::JarReader::open_file(archive).entry("first.txt", 1024), "written before the failure");
}

TEST_F(ZipWriterTest, NonAsciiNamesAreMarkedUtf8) {
  ZipWriter zip = ZipWriter::in_memory();
  zip.add("saves/Welt \xC3\xA4/level.dat", "x");
  const std::string bytes = zip.finish();
  // The archive starts with the first entry's local header, whose flags are two little-endian
  // bytes at offset 6. Bit 11 is 0x0800, so the low byte is 00 and the high byte 08; it tells
  // readers that the name is UTF-8.
  EXPECT_EQ(bytes[6], '\x00');
  EXPECT_EQ(bytes[7], '\x08');  // general purpose bit 11
  EXPECT_EQ(names_in(bytes), std::vector<std::string>{"saves/Welt \xC3\xA4/level.dat"});
}

// Files deflated ahead on helper threads come out as they do one after another,
// also when what waits to be written passes the writer's bound (files of
// 7 MiB that deflate cannot shrink), mixed with empty ones, entries given
// whole, and an archive in memory, in a file and in an atomic file alike.
TEST_F(ZipWriterTest, FilesDeflatedAheadAreTheBytesOfFilesInTurn) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (int i = 0; i < 12; ++i) {
    const fs::path at = dir / "in" / ("f" + std::to_string(i));
    // In steps of four: f0 is 7 MiB, f1 is empty, f2 is 7 MiB with its number added, and f3 is
    // 300,003 times the same letter. Six of the twelve files are large, so about 42 MiB of output
    // can pile up while small entries finish early.
    std::string bytes = i % 4 == 1 ? "" : i % 4 == 3 ? std::string(300'000 + i, 'x') : test::incompressible(7u << 20);
    if (i % 4 == 2) bytes += std::to_string(i);  // each its own bytes
    test::write_file(at, bytes);
    files.emplace_back("in/f" + std::to_string(i), at);
  }
  const auto fill = [&](ZipWriter& zip) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      zip.add_file(files[i].first, files[i].second, "read " + files[i].second.string());
      // An entry given whole arrives while files before it may still be deflating, and must come
      // out between f5 and f6 all the same.
      if (i == 5) zip.add("between.txt", "given whole");
    }
    zip.add("last.json", "{}");
  };
  ZipWriter in_turn = ZipWriter::in_memory();
  fill(in_turn);
  const std::string want = in_turn.finish();

  ZipWriter memory = ZipWriter::in_memory();
  // Set before the first entry is added. The thread count must not show in the bytes, so this test
  // uses 3 helpers here and 1 for the plain file.
  memory.deflate_ahead(3);
  fill(memory);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both archives, tens of megabytes
  // each, when they differ.
  EXPECT_TRUE(memory.finish() == want);

  AtomicFile out = AtomicFile::create(dir / "out.zip");
  {
    ZipWriter file = ZipWriter::into(out);
    file.deflate_ahead(3);
    fill(file);
    file.finish();
  }
  out.commit();
  EXPECT_TRUE(test::read_file(dir / "out.zip") == want);
  {
    ZipWriter file = ZipWriter::to_file(dir / "plain.zip");
    file.deflate_ahead(1);
    fill(file);
    file.finish();
  }
  EXPECT_TRUE(test::read_file(dir / "plain.zip") == want);
}

}  // namespace
}  // namespace tw::files

namespace tw::files {
namespace {

// With one helper busy on a large entry, the writer does not only wait for
// it: it deflates the entries behind it, which then wait their turn, and
// the archive keeps the bytes it has in turn.
TEST_F(ZipWriterTest, WithOneHelperTheWriterDeflatesEntriesToo) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (int i = 0; i < 32; ++i) {
    const fs::path at = dir / "in" / ("f" + std::to_string(i));
    // f1 is 24 MiB that will not shrink and keeps the helper busy; the other 31 files are 64 KiB
    // of one letter and deflate quickly.
    test::write_file(at, i == 1 ? test::incompressible(24u << 20) : std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    files.emplace_back("in/f" + std::to_string(i), at);
  }
  ZipWriter in_turn = ZipWriter::in_memory();
  for (const auto& [name, at] : files) in_turn.add_file(name, at, "read");
  const std::string want = in_turn.finish();

  ZipWriter zip = ZipWriter::in_memory();
  zip.deflate_ahead(1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    zip.add_file(files[i].first, files[i].second, "read");
    // The helper takes the large entry (the first behind the front) before the others come.
    if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(zip.finish() == want);
  // The bound is 20 and not 30 because the split depends on timing: the helper may be done with f1
  // early and take some of the small files itself.
  EXPECT_GE(zip.entries_deflated_here(), 20u);
}

}  // namespace
}  // namespace tw::files
