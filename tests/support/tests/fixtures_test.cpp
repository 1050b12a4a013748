// The hand-written zip is only useful when readers see exactly the names and
// kinds it claims to hold; a damaged archive would make "refused" tests pass
// for the wrong reason.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "support/fixtures.hpp"

namespace tw::test {
namespace {

// Holds copies, because the name libzip hands out is gone once the archive is discarded.
struct ReadEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::uint32_t attributes = 0;
};

// Every entry as libzip reads it, contents checked against their CRC-32.
std::vector<ReadEntry> read_zip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
  // therefore outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  EXPECT_NE(src, nullptr);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
  std::vector<ReadEntry> out;
  if (za == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and releases it in zip_discard.
    zip_source_free(src);
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  // Going by index rather than by name is what keeps two entries with the same name apart.
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag asks for the name without conversion to another character set.
    EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st), 0);
    ReadEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    zip_uint8_t opsys = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &e.attributes);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr) << e.name;
    if (f != nullptr) {
      char buf[4096];
      zip_int64_t got;
      while ((got = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<std::size_t>(got));
      // zip_fread gives 0 at the end and -1 on an error, so a loop that ended early through damage
      // is told apart from a complete read.
      EXPECT_EQ(got, 0) << "read error (CRC?) in " << e.name;
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

TEST(RawZipBuilder, HostileNamesReadBackAsWritten) {
  RawZipBuilder z;
  z.add("../x", "up");
  z.add("/abs", "root");
  z.add("dup", "first");
  z.add("dup", "second");
  z.add_symlink("link", "../../etc/passwd");
  const auto entries = read_zip(z.bytes());

  // Guards the indexing below, which runs up to entries[4].
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"../x", "up"}, {"/abs", "root"}, {"dup", "first"}, {"dup", "second"}, {"link", "../../etc/passwd"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].name, want[i].first);
    EXPECT_EQ(entries[i].data, want[i].second);
    EXPECT_EQ(entries[i].method, ZIP_CM_STORE);
  }
  // For entries made on Unix the upper 16 bits of the external attributes hold the file mode, type
  // bits included. The link's target is stored as the entry's data.
  EXPECT_TRUE(S_ISREG(entries[0].attributes >> 16));
  EXPECT_TRUE(S_ISLNK(entries[4].attributes >> 16));
}

TEST(RawZipBuilder, NameWithNulKeepsAllItsBytesInTheArchive) {
  // The length is given because the constructor would otherwise stop at the NUL and yield "evil";
  // 4 + 1 + 4 bytes make 9.
  const std::string name("evil\0.txt", 9);
  RawZipBuilder z;
  z.add(name, "x");
  // The first local header sits at offset 0 and has 30 fixed bytes, so its name starts at 30.
  const std::string bytes = z.bytes();
  // Local header and central directory both carry the full 9-byte name.
  EXPECT_EQ(bytes.substr(30, 9), name);
  const auto cd = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  // In a central directory header the name's length is a little-endian 16-bit field at offset 28,
  // and the name follows 46 fixed bytes. For 9 the low byte is enough.
  EXPECT_EQ(static_cast<unsigned char>(bytes[cd + 28]), 9u);
  EXPECT_EQ(bytes.substr(cd + 46, 9), name);
  // libzip reads all nine bytes and shows the NUL as a space.
  const auto entries = read_zip(bytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "evil .txt");
  EXPECT_EQ(entries[0].data, "x");
}

TEST(ZipBuilder, EntriesKeepTheirMethodsAndDirectories) {
  ZipBuilder z;
  z.add_dir("assets");
  z.add("assets/a.txt", std::string(1000, 'a'), ZipMethod::deflated);
  z.add("b.bin", "raw", ZipMethod::stored);
  const auto entries = read_zip(z.bytes());
  ASSERT_EQ(entries.size(), 3u);
  // Added without a slash, read back with one: the trailing slash is what marks a directory in a
  // zip.
  EXPECT_EQ(entries[0].name, "assets/");
  EXPECT_EQ(entries[1].name, "assets/a.txt");
  EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].data, std::string(1000, 'a'));
  EXPECT_EQ(entries[2].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[2].data, "raw");
}

TEST(JarBuilder, ModJsonCarriesIdVersionAndDepends) {
  const auto entries = read_zip(JarBuilder("sodium", "0.5.8")
                                    .name("Sodium")
                                    .depends("minecraft", ">=1.20")
                                    .depends("fabricloader", "*")
                                    .entry("assets/icon.png", "png")
                                    .bytes());
  // Points into `entries`, which must stay unchanged while it is used.
  const ReadEntry* mod = nullptr;
  for (const auto& e : entries)
    if (e.name == "fabric.mod.json") mod = &e;
  ASSERT_NE(mod, nullptr);
  const auto doc = nlohmann::json::parse(mod->data);
  EXPECT_EQ(doc["schemaVersion"], 1);
  EXPECT_EQ(doc["id"], "sodium");
  EXPECT_EQ(doc["version"], "0.5.8");
  EXPECT_EQ(doc["name"], "Sodium");
  // nlohmann turns a list of string-keyed pairs into an object, so the order of the depends()
  // calls doesn't matter.
  EXPECT_EQ(doc["depends"], (nlohmann::json{{"fabricloader", "*"}, {"minecraft", ">=1.20"}}));
  EXPECT_EQ(entries.back().name, "assets/icon.png");
}

TEST(PngBuilder, DecodesToThePixelsAsked) {
  // Unequal sides and different factors for x and y make swapped axes show up, and an alpha below
  // 255 shows that transparency survives.
  const std::string png = png_bytes(3, 2, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 20), 7, 200};
  });
  int w = 0, h = 0, comp = 0;
  // The final 4 forces RGBA output, so each pixel takes four bytes whatever `comp` reports.
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int>(png.size()), &w, &h, &comp, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Row 1 of width 3 plus column 2 is pixel 5, at byte 20 of 24. Its colour is 2 * 10, 1 * 20, 7,
  // 200.
  const unsigned char* p = px + (1 * 3 + 2) * 4;  // x 2, y 1
  EXPECT_EQ(p[0], 20);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 7);
  EXPECT_EQ(p[3], 200);
  stbi_image_free(px);
}

TEST(TempDir, FilesWithMtimeAndRemovalOfReadOnlyFolders) {
  // Declared outside the block so that the path can still be checked after TempDir's destructor
  // has run.
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    // The time is in milliseconds: 1'600'000'000'123 splits into 1'600'000'000 s and 123 ms, which
    // is 123'000'000 ns.
    write_file(dir / "a/b/c.txt", "abc", 1'600'000'000'123);
    struct stat st;
    ASSERT_EQ(::stat((dir / "a/b/c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "abc");
    ::chmod((dir / "a/b").c_str(), 0500);
  }
  // Mode 0500 on a/b keeps an ordinary user from deleting c.txt, so the cleanup has to cope with a
  // folder it can't write to.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tw::test
