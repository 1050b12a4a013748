/*
 * Builds small zip archives in memory, intact or broken on purpose, and checks that the jar image
 * reader agrees with the general reader on each of them. The archives go through two routes:
 * straight into the image reader, whose outcome is reduced to read, refused or unsure, and through
 * a file on disk that is hashed and titled in one step. In both comparisons the general reader's
 * answer on the same bytes is the yardstick. The later tests work a level higher, on an instance
 * folder whose listing has to follow changes to its jars and to its record.
 */
#include "content/jar_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/inventory.hpp"
#include "content/mod_json.hpp"
#include "content/mod_metadata.hpp"
#include "files/data_dir.hpp"
#include "support/digest.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

// ---- archives written byte by byte, with whatever a test wants wrong ----

struct Part {
  // The first three fields are filled by position and the rest default, so an entry is stored,
  // with a true size and CRC, unless a test says otherwise.
  std::string name;
  std::string data;
  bool deflate = false;
  std::optional<std::uint32_t> size_says;  // the declared size, when it lies
  std::optional<std::uint32_t> crc_says;
};

// Tests fill this with designated initializers, which C++ accepts only in declaration order:
// comment, zip64, entries_say.
struct Layout {
  std::string comment;
  bool zip64 = false;
  std::optional<std::uint64_t> entries_say;  // the end record's count, when it lies
};

// Writes the low 16 bits, least significant byte first, as zip fields are laid out. Higher bits
// are dropped silently: 0x12345 is written as 45 23.
void put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Negative window bits make zlib emit a bare deflate stream without its own header and checksum,
// which is the form a zip entry holds. The output buffer is sized by deflateBound, so a single
// call with Z_FINISH is enough to reach Z_STREAM_END. The buffer is then cut to the bytes really
// written.
std::string raw_deflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Appends each local header and body to the output while collecting the matching directory records
// apart, then writes directory, optional zip64 records and end record. A false size or CRC goes
// into both the local header and the directory, so the two copies agree with each other and only
// the data contradicts them.
std::string zip_of(const std::vector<Part>& parts, const Layout& layout = {}) {
  std::string out;
  std::string central;
  for (const Part& p : parts) {
    const std::string body = p.deflate ? raw_deflate(p.data) : p.data;
    // The checksum covers the data before compression, as the format requires, so it is the same
    // for a stored and a deflated entry.
    const std::uint32_t crc =
        p.crc_says.value_or(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()),
                                                             static_cast<uInt>(p.data.size()))));
    const std::uint64_t size = p.size_says.value_or(static_cast<std::uint32_t>(p.data.size()));
    // Taken before the local header is appended, because the directory must point at that header's
    // signature and not at the data.
    const std::uint64_t offset = out.size();
    const std::uint16_t method = p.deflate ? 8 : 0;
    out += std::string("PK\x03\x04", 4);
    put16(out, 20);
    put16(out, 0x0800);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    // The compressed size is the true length of the body even when the declared size lies, so an
    // entry's extent in the archive stays right.
    put32(out, body.size());
    put32(out, size);
    put16(out, p.name.size());
    put16(out, 0);
    out += p.name;
    out += body;

    central += std::string("PK\x01\x02", 4);
    put16(central, 45);
    put16(central, 45);
    put16(central, 0x0800);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    // All ones in a 32-bit field tells a reader to take the value from the zip64 extra field
    // below. The local header keeps the real 32-bit values in both layouts.
    put32(central, layout.zip64 ? 0xffffffffu : body.size());
    put32(central, layout.zip64 ? 0xffffffffu : size);
    put16(central, p.name.size());
    put16(central, layout.zip64 ? 28 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, layout.zip64 ? 0xffffffffu : offset);
    central += p.name;
    if (layout.zip64) {
      // The extra field is 28 bytes: a 2-byte tag, a 2-byte length of 24 and three 8-byte values.
      // The uncompressed size comes first here, the reverse of the order in the directory record.
      put16(central, 0x0001);
      put16(central, 24);
      put64(central, size);
      put64(central, body.size());
      put64(central, offset);
    }
  }
  const std::uint64_t cd_offset = out.size();
  out += central;
  const std::uint64_t entries = layout.entries_say.value_or(parts.size());
  if (layout.zip64) {
    const std::uint64_t eocd64 = out.size();
    out += std::string("PK\x06\x06", 4);
    // The record's size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44
    // bytes follow.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries);
    put64(out, entries);
    put64(out, central.size());
    put64(out, cd_offset);
    out += std::string("PK\x06\x07", 4);
    put32(out, 0);
    // The locator gives the position of the zip64 end record, which is why that position was noted
    // before the record was written.
    put64(out, eocd64);
    put32(out, 1);
  }
  out += std::string("PK\x05\x06", 4);
  put32(out, 0);
  // In the zip64 layout the all-ones markers send the reader to the 64-bit values, so a false
  // count then appears only in the zip64 record. In the plain layout the false count is written
  // here.
  put16(out, layout.zip64 ? 0xffff : entries);
  put16(out, layout.zip64 ? 0xffff : entries);
  put32(out, layout.zip64 ? 0xffffffffu : central.size());
  put32(out, layout.zip64 ? 0xffffffffu : cd_offset);
  // The length field has 16 bits, so a comment may be at most 65535 bytes long.
  put16(out, layout.comment.size());
  out += layout.comment;
  return out;
}

const std::string kModJson = R"({"schemaVersion":1,"id":"lumen","version":"2.1.0","name":"Lumen"})";

// Tests change the mod's file as element 2 and count on there being four entries, so keep the
// order and number when editing this list. The flag affects only the mod's file.
std::vector<Part> a_mod(bool deflate) {
  return {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n", true},
          {"assets/lumen/icon.png", std::string(5000, 'p')},
          {"fabric.mod.json", kModJson, deflate},
          {"net/lumen/Lumen.class", std::string(3000, 'c'), true}};
}

// What the general reader makes of the same bytes.
std::optional<std::string> general_title(const std::string& bytes) {
  // No metadata, no name and a name that isn't a string all come out as nullopt, so they compare
  // equal to a jar without a title.
  const auto doc = JarReader::open_bytes(bytes).mod_json();
  if (!doc) return std::nullopt;
  const auto name = doc->find("name");
  return name != doc->end() && name->is_string() ? std::optional(name->get<std::string>()) : std::nullopt;
}

// As the listing and the mod check stamp a jar.
JarStamp stamp_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The seconds are widened to 64 bits before the multiplication, so the time in nanoseconds
  // doesn't overflow.
  return JarStamp{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

enum class Read { read, refused, unsure };
// An archive without the mod's file still counts as read, and json is then left untouched. The
// entry is read even when the caller wants no text, because a bad body shows itself only as a
// NotRead thrown on the way. Any verdict other than refused is reported as unsure.
Read image_reads(const std::string& bytes, std::string* json = nullptr) {
  try {
    const JarImage image(bytes);
    const auto entry = image.find("fabric.mod.json");
    if (entry) {
      const std::string text = image.read(*entry);
      if (json) *json = text;
    }
    return Read::read;
  } catch (const JarImage::NotRead& e) {
    return e.verdict == JarImage::Verdict::refused ? Read::refused : Read::unsure;
  }
}

TEST(ModsJarImage, ReadsWhatTheGeneralReaderReadsFromTheSameBytes) {
  ModMetadataCache metadata;
  struct Case {
    std::string what;
    std::string bytes;
  };
  // Puts the end record's signature 60022 bytes before the end of the file, 22 for the record and
  // 60000 for the comment, so a search over just the last few kilobytes would miss it.
  const std::string comment(60000, '#');
  const std::vector<Case> cases = {
      {"stored", zip_of(a_mod(false))},
      {"deflated", zip_of(a_mod(true))},
      {"a long comment after the directory", zip_of(a_mod(true), {.comment = comment})},
      {"zip64 records", zip_of(a_mod(true), {.zip64 = true})},
      {"zip64 and a comment", zip_of(a_mod(false), {.comment = "built by hand", .zip64 = true})},
      {"the mod's file twice: the first counts",
       zip_of({{"fabric.mod.json", kModJson, true}, {"fabric.mod.json", R"({"id":"other","name":"Other"})"}})},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json;
    ASSERT_EQ(image_reads(c.bytes, &json), Read::read);
    EXPECT_EQ(json, kModJson);
    ASSERT_EQ(general_title(c.bytes), "Lumen");

    const fs::path jar = dir / "lumen.jar";
    test::write_file(jar, c.bytes);
    std::string scratch;
    const HashedJar got = hash_jar_with_title(metadata, jar, stamp_of(jar), scratch);
    EXPECT_EQ(got.sha1, test::sha1_hex(c.bytes));
    EXPECT_EQ(got.title.title, "Lumen");
    EXPECT_EQ(got.title.version, "2.1.0");
    fs::remove(jar);
  }
}

// Refused and unsure are told apart for the image reader alone. Through the file, both must end in
// the general reader's title, and the digest must be that of the damaged bytes.
TEST(ModsJarImage, DamagedOrDoubtfulJarsGiveWhatTheGeneralReaderGives) {
  ModMetadataCache metadata;
  struct Case {
    std::string what;
    std::string bytes;
    Read image;
  };
  const std::string whole = zip_of(a_mod(true));
  std::vector<Part> too_short = a_mod(true);
  // The JSON is 65 bytes long, so this entry declares 60 and inflates to more. The stored one
  // below declares 70 and holds 65.
  too_short[2].size_says = static_cast<std::uint32_t>(kModJson.size() - 5);
  std::vector<Part> too_long = a_mod(false);
  too_long[2].size_says = static_cast<std::uint32_t>(kModJson.size() + 5);
  std::vector<Part> bad_crc = a_mod(true);
  bad_crc[2].crc_says = 0x12345678;
  std::string flipped = whole;
  // The signature's first occurrence is the start of the directory, and the class file's body ends
  // right before it. Ten bytes back is thus inside that body, leaving the directory and the mod's
  // file intact.
  flipped[whole.find("PK\x01\x02") - 10] ^= 0x55;  // inside the last entry's deflated bytes
  const std::vector<Case> cases = {
      {"cut in half", whole.substr(0, whole.size() / 2), Read::refused},
      {"the end record's last bytes missing", whole.substr(0, whole.size() - 3), Read::refused},
      {"the end record counting one entry more", zip_of(a_mod(true), {.entries_say = 5}), Read::refused},
      {"inflates to more than it declares", zip_of(too_short), Read::unsure},
      {"holds less than it declares", zip_of(too_long), Read::unsure},
      {"a wrong CRC-32", zip_of(bad_crc), Read::unsure},
      {"not a zip", std::string(4096, 'z'), Read::refused},
      // Which of two end records counts is the general reader's to weigh.
      {"a comment holding another end record's signature",
       zip_of(a_mod(true), {.comment = std::string("PK\x05\x06", 4) + std::string(30, '\0')}), Read::unsure},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image_reads(c.bytes), c.image);
    const fs::path jar = dir / "broken.jar";
    test::write_file(jar, c.bytes);
    std::string scratch;
    const HashedJar got = hash_jar_with_title(metadata, jar, stamp_of(jar), scratch);
    EXPECT_EQ(got.sha1, test::sha1_hex(c.bytes));
    EXPECT_EQ(got.title.title, general_title(c.bytes));
    fs::remove(jar);
  }
  // One entry flipped elsewhere still lists the mod, as the general reader does.
  EXPECT_EQ(image_reads(flipped), Read::read);
  EXPECT_EQ(general_title(flipped), "Lumen");
}

// The nested jar is stored, so its own local, directory and end signatures lie in plain sight in
// the middle of the outer archive. Damage to the outer records must not make the two readers
// settle on different ones.
TEST(ModsJarImage, EveryByteDamagedGivesWhatTheGeneralReaderGives) {
  ModMetadataCache metadata;
  // A small jar with each of its bytes in turn set to other values: the
  // title read from the bytes is the general reader's every time.
  const std::string whole = zip_of({{"a.txt", "hello", false},
                                    {"fabric.mod.json", R"({"id":"lumen","name":"Lumen","version":"2"})", true},
                                    {"META-INF/jars/x.jar", zip_of({{"fabric.mod.json", R"({"id":"x"})"}})}},
                                   {.comment = "c"});
  test::TempDir dir;
  const fs::path jar = dir / "damaged.jar";
  std::string scratch;
  int differing = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (const unsigned char value : {0x00, 0xff, 0x01}) {
      std::string bytes = whole;
      // A byte that already has the value would give the undamaged jar again, so it is skipped.
      if (static_cast<unsigned char>(bytes[i]) == value) continue;
      bytes[i] = static_cast<char>(value);
      test::write_file(jar, bytes);
      const HashedJar got = hash_jar_with_title(metadata, jar, stamp_of(jar), scratch);
      // The count goes up for each mismatch, but only the first five are printed, so a broad
      // failure doesn't flood the log. The check after the loops still fails on the full count.
      if (got.title.title != general_title(bytes) && ++differing <= 5)
        ADD_FAILURE() << "byte " << i << " set to " << int(value) << ": " << got.title.title.value_or("(none)")
                      << " against " << general_title(bytes).value_or("(none)");
      ASSERT_EQ(got.sha1, test::sha1_hex(bytes));
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(ModsJarImage, ADirectoryClaimingMoreThanItsBytesHoldIsRefusedAtOnce) {
  ModMetadataCache metadata;
  // A zip64 record can claim billions of entries in a few bytes; the general
  // reader would make room for each before finding out.
  for (const std::uint64_t claimed : {std::uint64_t{1} << 27, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    SCOPED_TRACE(claimed);
    EXPECT_EQ(image_reads(zip_of(a_mod(true), {.zip64 = true, .entries_say = claimed})), Read::refused);
  }
  // 65535 is also the zip64 marker 0xffff, but this archive carries no zip64 records to look in,
  // and its directory holds four entries.
  EXPECT_EQ(image_reads(zip_of(a_mod(true), {.entries_say = 65535})), Read::refused);

  // Listed as a jar without metadata, its digest taken.
  test::TempDir data;
  const fs::path folder = files::instance_dir(data.path(), "a");
  fs::create_directories(folder / "mods");
  const std::string hostile = zip_of(a_mod(true), {.zip64 = true, .entries_say = std::uint64_t{1} << 40});
  test::write_file(folder / "mods" / "hostile.jar", hostile);
  test::write_file(folder / "mods" / "lumen.jar", zip_of(a_mod(true)));
  instance::InstanceMeta meta = instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {});
  const auto rows = list_instance_content(metadata, folder, meta);
  ASSERT_EQ(rows.size(), 2u);
  // With no metadata to take a title from, the row falls back to the file name, and the other jar
  // in the folder is still listed normally.
  EXPECT_EQ(rows[0].title, "hostile.jar");
  EXPECT_EQ(rows[0].sha1, test::sha1_hex(hostile));
  EXPECT_EQ(rows[1].title, "Lumen");
}

TEST(ModsJarImage, NestedJarsReadFromTheSameBytes) {
  ModMetadataCache metadata;
  const std::string inner = zip_of({{"fabric.mod.json", R"({"id":"inner","version":"3","provides":["inner-api"]})", true}});
  const std::string outer = zip_of({{"fabric.mod.json",
                                     R"({"id":"outer","version":"1","name":"Outer","jars":[{"file":"META-INF/jars/inner.jar"}]})",
                                     true},
                                    {"META-INF/jars/inner.jar", inner}});
  test::TempDir data;
  const fs::path mods = data / "mods";
  fs::create_directories(mods);
  test::write_file(mods / "outer.jar", outer);
  std::string scratch;
  // This call has to come before the scan, since it is what puts the jar's metadata into the cache
  // that the scan is given.
  EXPECT_EQ(hash_jar_with_title(metadata, mods / "outer.jar", stamp_of(mods / "outer.jar"), scratch).title.title, "Outer");
  // The mod check's read of the jar, from the cache that read filled, as the
  // general reader reads it.
  const auto scanned = scan_mod_jars(metadata, data.path());
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_EQ(scanned[0], read_mod_jar(mods / "outer.jar"));
  // The nested jar's ids follow the outer one's, and the alias inner-api carries the version of
  // the jar that provides it, 3.
  EXPECT_EQ(scanned[0].provides,
            (ProvidedIds{{"outer", "1"}, {"inner", "3"}, {"inner-api", "3"}}));
}

}  // namespace
}  // namespace tw::content

namespace tw::content {
namespace {

// An instance on disk with one metadata cache and one set of locks kept across calls, so a second
// listing in a test can meet what the first one left in the cache.
struct Listed {
  test::TempDir data;
  instance::RecordLocks locks;
  ModMetadataCache metadata;
  // Initialized from data, so it must stay declared after it: members are constructed in
  // declaration order.
  fs::path folder = files::instance_dir(data.path(), "a");
  Listed() {
    fs::create_directories(folder / "mods");
    instance::write_instance_meta(folder, instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {}));
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& row : list_content(metadata, locks, data.path(), "a")) out.push_back(row.title + " " + row.version);
    return out;
  }
  // The time is set after writing, since the write itself would stamp the file with the current
  // time. The version is fixed at 1, which is why titles read like "Alpha 1".
  void jar(const std::string& name, const std::string& title, std::int64_t mtime_ms) {
    test::JarBuilder("id", "1").name(title).write(folder / "mods" / name);
    test::set_mtime(folder / "mods" / name, mtime_ms);
  }
};

TEST(ModsListingAgain, ARecordChangedInPlaceIsReadAgainWhateverItsTimes) {
  Listed inst;
  inst.jar("a.jar", "Lumen", 1'700'000'000'000);
  EXPECT_EQ(inst.titles(), std::vector<std::string>{"Lumen 1"});
  // Once the record has an entry for the jar, keyed by its path within the instance folder, the
  // entry's title and version win over the jar's own: "Lumen 1" becomes "Catalogued 2".
  instance::update_instance_meta(inst.locks, inst.data.path(), "a", [](instance::InstanceMeta& meta) {
    meta.content["mods/a.jar"] = instance::ContentRef{.project_id = "P", .version_id = "V", .version_number = "2",
                                                     .title = "Catalogued"};
  });
  EXPECT_EQ(inst.titles(), std::vector<std::string>{"Catalogued 2"});
  // The same size and the same times, other bytes.
  const fs::path record = inst.folder / instance::kMetaFile;
  struct stat before {};
  ASSERT_EQ(::stat(record.c_str(), &before), 0);
  std::string bytes = test::read_file(record);
  // Both words have ten letters, so the file keeps its size and the JSON stays valid.
  bytes.replace(bytes.find("Catalogued"), 10, "Catalogueq");
  test::write_file(record, bytes);
  // The order is fixed by utimensat: access time first, then modification time, both restored to
  // the nanosecond.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), times, 0), 0);
  EXPECT_EQ(inst.titles(), std::vector<std::string>{"Catalogueq 2"});
}

TEST(ModsListingAgain, TitlesFollowEachJarByNameAndStamp) {
  Listed inst;
  // All three jars share one modification time, so the time alone can't tell them apart and a
  // title matched by it could land on the wrong row.
  inst.jar("a.jar", "Alpha", 1'700'000'000'000);
  inst.jar("b.jar", "Beta", 1'700'000'000'000);
  inst.jar("c.jar", "Gamma", 1'700'000'000'000);
  EXPECT_EQ(inst.titles(), (std::vector<std::string>{"Alpha 1", "Beta 1", "Gamma 1"}));
  // Nothing changed in between, so a repeated listing must give the same rows.
  EXPECT_EQ(inst.titles(), (std::vector<std::string>{"Alpha 1", "Beta 1", "Gamma 1"}));
  // Another jar under a name, one gone, one new: each read for what it is.
  inst.jar("b.jar", "Delta", 1'700'000'060'000);
  fs::remove(inst.folder / "mods" / "a.jar");
  inst.jar("e.jar", "Omega", 1'700'000'000'000);
  EXPECT_EQ(inst.titles(), (std::vector<std::string>{"Delta 1", "Gamma 1", "Omega 1"}));
  // titles() leaves out the file names, so the listing is taken once more to check that each title
  // sits beside its own jar after the removal shifted the rows.
  std::vector<std::string> rows;
  for (const auto& row : list_content(inst.metadata, inst.locks, inst.data.path(), "a")) rows.push_back(row.file + " " + row.title);
  EXPECT_EQ(rows, (std::vector<std::string>{"b.jar Delta", "c.jar Gamma", "e.jar Omega"}));
}

}  // namespace
}  // namespace tw::content
