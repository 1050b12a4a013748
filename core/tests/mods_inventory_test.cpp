/*
 * Checks how the mods and packs in an instance become rows, and what is remembered between
 * listings. list_content starts from the record on disk and saves new digests back to it, while
 * list_instance_content works on a record object the caller holds and fills that object's digest
 * cache. Digests are kept under a key shared by the enabled and disabled names, together with the
 * size and time they were taken at; jar metadata sits in a separate ModMetadataCache. Other tests
 * cover frozen marks, file name checks, and reading files on a thread pool.
 */
#include "content/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/data_dir.hpp"
#include "content/content_files.hpp"
#include "content/mod_json.hpp"
#include "content/mod_metadata.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using instance::ContentRef;
using instance::InstanceMeta;

// A data folder with one instance, "a", and its record. data comes first because folder is
// computed from it. Only mods is created, so a listing also has to cope with pack folders that do
// not exist.
struct Instance {
  test::TempDir data;
  instance::RecordLocks locks;
  ModMetadataCache metadata;
  fs::path folder = files::instance_dir(data.path(), "a");
  Instance() {
    fs::create_directories(folder / "mods");
    instance::write_instance_meta(folder, instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {}));
  }
  // Reads the record from disk on each call, so it shows what was saved; a copy taken earlier does
  // not follow later changes.
  InstanceMeta meta() const { return instance::read_instance_meta(folder); }
  // Uses the same locks object that list() passes on, so edits and listings are guarded by one set
  // of locks.
  void change(const std::function<void(InstanceMeta&)>& f) {
    instance::update_instance_meta(locks, data.path(), "a", f);
  }
  // The metadata cache lives as long as the object, so a second call on an unchanged folder is a
  // warm listing.
  std::vector<ContentEntry> list() { return list_content(metadata, locks, data.path(), "a"); }
};

std::vector<std::string> titles(const std::vector<ContentEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title);
  return out;
}

TEST(ModsInventory, NamesKeysAndLauncherJars) {
  EXPECT_EQ(content_key(ContentKind::mod, "sodium.jar.disabled"), "mods/sodium.jar");
  // One .disabled is cut and no more, so a doubled suffix keeps its first half in the key.
  EXPECT_EQ(content_key(ContentKind::shader, "x.zip.disabled.disabled"), "shaderpacks/x.zip.disabled");
  struct Case {
    const char* name;
    bool launcher;
  };
  // The comparison is case-sensitive, the prefix must begin the name and the .jar ending is
  // required. One .disabled after it is accepted, two are not.
  for (const Case c : {Case{"tarnwick-client-1.21.4.jar", true}, Case{"tarnwick-client-1.21.4.jar.disabled", true},
                       Case{"tarnwick-bench.jar", true}, Case{"tarnwick-bench.jar.disabled", true},
                       Case{"Tarnwick-Bench.jar", false}, Case{"tarnwick-bench.jar.disabled.disabled", false},
                       Case{"my-tarnwick-client-1.jar", false}, Case{"tarnwick-client", false}}) {
    EXPECT_EQ(files::is_launcher_jar(c.name), c.launcher) << c.name;
  }
  // Without a project id the key is the file name with every trailing .disabled removed, unlike
  // content_key, which removes one.
  EXPECT_EQ(frozen_key(std::nullopt, "a.jar.disabled.disabled"), "a.jar");
  EXPECT_EQ(frozen_key(std::string("P1"), "a.jar.disabled"), "P1");
  // An empty project id is still an id: it is used as it stands and does not fall back to the file
  // name.
  EXPECT_EQ(frozen_key(std::string(""), "a.jar"), "");
}

TEST(ModsInventory, FileNamesFromThePage) {
  // Both slash styles and the colon are refused, along with the names that mean this folder or its
  // parent.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b.jar", "a\\b.jar", "c:x.jar"})
    EXPECT_EQ(test::error_of([&] { check_file_name(bad); }), "bad file name: " + bad);
  // Control characters are shown escaped.
  EXPECT_EQ(test::error_of([&] { check_file_name("a\nb.jar"); }), "bad file name: a\\x0ab.jar");
  // The length 3 keeps the NUL and the b; a plain literal would be cut to "a".
  EXPECT_EQ(test::error_of([&] { check_file_name(std::string("a\0b", 3)); }), "bad file name: a\\x00b");
  // Three dots are an ordinary name, and spaces, shell characters and non-ASCII letters are
  // accepted as they are.
  for (const std::string& good : std::vector<std::string>{"...", "my mod.jar", "ünïcode.jar", "a;$(touch pwned).zip"})
    EXPECT_NO_THROW(check_file_name(good)) << good;
}

// What a jar says of itself decides its title when the catalogue does not.
TEST(ModsInventory, TitlesFromTheJarOrTheName) {
  struct Case {
    std::string file;
    std::optional<std::string> mod_json;  // none: not a zip at all
    std::string title;
    std::string version;
  };
  // A value counts only if it is a string. a.jar has a number as its name, so the id is used;
  // b.jar has neither, so the file name is the title and the version stays empty too. In c.jar the
  // empty name is a string, so it wins over the id and leaves an empty title.
  const std::vector<Case> cases = {
      {"a.jar", R"({"id":"sodium","name":5,"version":"0.6"})", "sodium", "0.6"},
      {"b.jar", R"({"id":7,"name":[],"version":"1"})", "b.jar", ""},
      {"c.jar", R"({"id":"x","name":"","version":2})", "", ""},
      {"d.jar", R"(["not","an","object"])", "d.jar", ""},
      {"e.jar", "{not json", "e.jar", ""},
      {"f.jar", std::nullopt, "f.jar", ""},
      {"g.jar.disabled", R"({"name":"Gee"})", "Gee", ""},
      // More than 1 MiB of metadata is never read.
      {"h.jar", R"({"name":"Big","pad":")" + std::string(1024 * 1024, 'x') + "\"}", "h.jar", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new instance for each case, so that one row is expected and no cached metadata carries
    // over.
    Instance inst;
    if (c.mod_json)
      test::JarBuilder("id", "1").mod_json(*c.mod_json).write(inst.folder / "mods" / c.file);
    else
      test::write_file(inst.folder / "mods" / c.file, "plain bytes");
    InstanceMeta meta = inst.meta();
    const auto rows = list_instance_content(inst.metadata, inst.folder, meta);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, c.title);
    EXPECT_EQ(rows[0].version, c.version);
    EXPECT_EQ(rows[0].project_id, std::nullopt);
  }
}

TEST(ModsInventory, CatalogueIdentityWinsAndPacksAreNamedByTheirFile) {
  Instance inst;
  // Not a zip, so the title and version expected below can come only from the record.
  test::write_file(inst.folder / "mods" / "s.jar", "not opened");
  // Repeated .zip endings are all cut, giving "Faithful"; for BSL.zip.disabled the .disabled goes
  // as well.
  test::write_file(inst.folder / "resourcepacks" / "Faithful.zip.zip", "x");
  test::write_file(inst.folder / "shaderpacks" / "BSL.zip.disabled", "x");
  inst.change([](InstanceMeta& m) {
    // The map key has the form content_key produces: the folder, a slash, and the name without
    // .disabled.
    m.content["mods/s.jar"] = ContentRef{"P1", "V1", "0.6.3", "Sodium", "https://i/s.png", ContentKind::mod};
  });
  InstanceMeta meta = inst.meta();
  const auto rows = list_instance_content(inst.metadata, inst.folder, meta);
  // Rows of all kinds are sorted together by title, so the shader pack comes before the mod.
  ASSERT_EQ(titles(rows), (std::vector<std::string>{"BSL", "Faithful", "Sodium"}));
  EXPECT_EQ(rows[0].kind, ContentKind::shader);
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_EQ(rows[2].version, "0.6.3");
  EXPECT_EQ(rows[2].icon_url, "https://i/s.png");
  EXPECT_EQ(rows[2].project_id, "P1");
}

// Equal titles after lower-casing keep the order they were found in: mods,
// then resource packs, then shader packs.
TEST(ModsInventory, StableSortByLowerCasedTitle) {
  Instance inst;
  test::JarBuilder("m", "1").name("alpha").write(inst.folder / "mods" / "m.jar");
  test::write_file(inst.folder / "resourcepacks" / "Alpha.zip", "x");
  test::write_file(inst.folder / "resourcepacks" / "beta.zip", "x");
  test::write_file(inst.folder / "shaderpacks" / "ALPHA.zip", "x");
  // In UTF-8 this name starts with a byte above every ASCII letter, so it sorts after beta.
  test::write_file(inst.folder / "shaderpacks" / "Émile.zip", "x");
  InstanceMeta meta = inst.meta();
  EXPECT_EQ(titles(list_instance_content(inst.metadata, inst.folder, meta)),
            (std::vector<std::string>{"alpha", "Alpha", "ALPHA", "beta", "Émile"}));
}

TEST(ModsInventory, BothNamesAreRowsSharingOneKeyAndOneFrozenMark) {
  Instance inst;
  test::write_file(inst.folder / "mods" / "x.jar", "on", 5'000);
  // Both names can exist at once. They are two files with two digests, but content_key gives them
  // the same key.
  test::write_file(inst.folder / "mods" / "x.jar.disabled", "off", 6'000);
  // A name that is nothing but the ending is still listed. It sorts first because a dot comes
  // before letters.
  test::write_file(inst.folder / "mods" / ".jar", "tiny", 7'000);
  inst.change([](InstanceMeta& m) { m.frozen = {"x.jar"}; });
  InstanceMeta meta = inst.meta();
  const auto rows = list_instance_content(inst.metadata, inst.folder, meta);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].file, ".jar");
  // Starts at 1 because .jar is not frozen. The order of the other two is not assumed; the enabled
  // flag tells which digest to expect.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(rows[i].frozen) << rows[i].file;
    EXPECT_EQ(rows[i].sha1, test::sha1_hex(rows[i].enabled ? "on" : "off"));
  }
  // One entry under the shared key, holding whichever was digested last.
  ASSERT_EQ(meta.hash_cache.size(), 2u);
  EXPECT_TRUE(meta.hash_cache.contains("mods/x.jar"));
}

// The digest is taken again only when size or modification time differ.
TEST(ModsInventory, TheCacheHoldsWhileSizeAndTimeMatch) {
  Instance inst;
  const fs::path jar = inst.folder / "mods" / "sodium.jar";
  test::write_file(jar, "first bytes", 1'700'000'000'123);
  const auto first = inst.list();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sha1, test::sha1_hex("first bytes"));
  // The entry holds the size (11 bytes for "first bytes"), the time in milliseconds and the
  // digest.
  EXPECT_EQ(inst.meta().hash_cache.at("mods/sodium.jar"),
            (instance::HashEntry{11, 1'700'000'000'123, test::sha1_hex("first bytes")}));

  // Taken after the first listing has saved its digest. Replacing the record with a new file would
  // change its inode, so an equal inode shows that nothing was written.
  struct stat before {};
  ASSERT_EQ(::stat((inst.folder / "tarnwick.json").c_str(), &before), 0);
  // Also 11 bytes and with the same time, so the old digest is expected although the content
  // differs.
  test::write_file(jar, "other bytes", 1'700'000'000'123);
  EXPECT_EQ(inst.list()[0].sha1, test::sha1_hex("first bytes"));
  struct stat after {};
  ASSERT_EQ(::stat((inst.folder / "tarnwick.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the record was rewritten";

  // One millisecond is enough to make the entry stale.
  test::set_mtime(jar, 1'700'000'000'124);
  EXPECT_EQ(inst.list()[0].sha1, test::sha1_hex("other bytes"));
  EXPECT_EQ(inst.meta().hash_cache.at("mods/sodium.jar").mtime_ms, 1'700'000'000'124u);
}

// The listing runs with no lock; what it learnt is laid over the record as it
// is when written, so a change made meanwhile stays, and so do stale entries.
TEST(ModsInventory, NewDigestsMergeIntoTheRecordAsItIsNow) {
  Instance inst;
  test::write_file(inst.folder / "mods" / "a.jar", "a", 1'000);
  inst.change([](InstanceMeta& m) {
    m.name = "Renamed";
    // No such file exists; the entry shows that a listing does not prune what it did not find.
    m.hash_cache["mods/gone.jar"] = {1, 1, "old"};
  });
  inst.list();
  const InstanceMeta meta = inst.meta();
  EXPECT_EQ(meta.name, "Renamed");
  EXPECT_TRUE(meta.hash_cache.contains("mods/gone.jar"));
  EXPECT_EQ(meta.hash_cache.at("mods/a.jar").sha1, test::sha1_hex("a"));
}

TEST(ModsInventory, TimesBefore1970CountAsZero) {
  Instance inst;
  test::write_file(inst.folder / "resourcepacks" / "old.zip", "x", -5'000);
  InstanceMeta meta = inst.meta();
  // The rows are not needed: the call is made for the digest entry it leaves in meta.
  list_instance_content(inst.metadata, inst.folder, meta);
  EXPECT_EQ(meta.hash_cache.at("resourcepacks/old.zip").mtime_ms, 0u);
}

// Only regular files are digested or opened: a FIFO named like a jar would
// otherwise hold the reading thread forever.
TEST(ModsInventory, OnlyRegularFilesAreListed) {
  Instance inst;
  const fs::path mods = inst.folder / "mods";
  test::JarBuilder("sodium", "0.6").name("Sodium").write(mods / "sodium.jar");
  fs::create_directories(mods / "folder.jar");
  fs::create_symlink(mods / "sodium.jar", mods / "link.jar");
  // Lies beside the content folders and not in one, so it is outside what a listing looks at.
  fs::create_symlink(mods / "sodium.jar", inst.folder / "resourcepacks.zip");
  fs::create_directories(inst.folder / "resourcepacks");
  fs::create_symlink(mods / "sodium.jar", inst.folder / "resourcepacks" / "pack.zip");
  ASSERT_EQ(::mkfifo((mods / "fifo.jar").c_str(), 0600), 0);
  // Runs on another thread so that the wait below can report a listing that has not finished after
  // five seconds.
  auto listing = std::async(std::launch::async, [&] {
    InstanceMeta meta = inst.meta();
    return list_instance_content(inst.metadata, inst.folder, meta);
  });
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(titles(listing.get()), std::vector<std::string>{"Sodium"});
  // A FIFO is not opened for its metadata either.
  EXPECT_FALSE(JarReader::open_file(mods / "fifo.jar").is_open());
  // The reader refuses the link itself, although its target opens on the next line.
  EXPECT_FALSE(JarReader::open_file(mods / "link.jar").is_open());
  EXPECT_TRUE(JarReader::open_file(mods / "sodium.jar").is_open());
}

// Which folders the game loads as packs, and so which are rows: in
// `resourcepacks` only a real folder holding `pack.mcmeta` as a real file, in
// `shaderpacks` only one holding a real `shaders` folder.
TEST(ModsInventory, AFolderPackIsARowAndOtherFoldersAreNot) {
  Instance inst;
  const fs::path packs = inst.folder / "resourcepacks";
  test::write_file(packs / "Faithful" / "pack.mcmeta", "{}");
  test::write_file(packs / "Faithful" / "assets" / "a.png", "12345");
  // A folder is switched off by the same suffix as a file, and its title drops that suffix.
  test::write_file(packs / "Off.disabled" / "pack.mcmeta", "{}");
  test::write_file(packs / "notes" / "readme.txt", "x");
  // The right name on the wrong type: here pack.mcmeta is a directory, and in link-meta it is a
  // link to a real one.
  fs::create_directories(packs / "dir-meta" / "pack.mcmeta");
  fs::create_directories(packs / "link-meta");
  fs::create_symlink(packs / "Faithful" / "pack.mcmeta", packs / "link-meta" / "pack.mcmeta");
  fs::create_directory_symlink(packs / "Faithful", packs / "Linked");
  // Nothing is left of this name once the suffix is cut, so it is not a row.
  test::write_file(packs / ".disabled" / "pack.mcmeta", "{}");
  // In shaderpacks, a folder is a pack when it holds a real shaders folder.
  const fs::path shaders = inst.folder / "shaderpacks";
  // The mark of a resource pack means nothing in shaderpacks.
  test::write_file(shaders / "folder-shader" / "pack.mcmeta", "{}");
  test::write_file(shaders / "BSL" / "shaders" / "final.fsh", "void main(){}");
  test::write_file(shaders / "file-shaders" / "shaders", "x");
  fs::create_directories(shaders / "link-shaders");
  fs::create_directory_symlink(shaders / "BSL" / "shaders", shaders / "link-shaders" / "shaders");
  test::write_file(packs / "x.zip", "zip");
  // With no project id the mark is the name without .disabled, so "Off" freezes the folder
  // Off.disabled.
  inst.change([](InstanceMeta& m) { m.frozen.push_back("Off"); });

  InstanceMeta meta = inst.meta();
  const auto rows = list_instance_content(inst.metadata, inst.folder, meta);
  ASSERT_EQ(rows.size(), 4u) << testing::PrintToString(titles(rows));
  // A folder pack has a size but no digest. 13 is the length of the shader text; Faithful's 7 is 2
  // bytes of pack.mcmeta plus 5 of a.png.
  EXPECT_EQ(rows[0], (ContentEntry{ContentKind::shader, "BSL", true, 13, "", "BSL", "", std::nullopt,
                                   std::nullopt, false}));
  EXPECT_EQ(rows[1], (ContentEntry{ContentKind::resourcepack, "Faithful", true, 7, "", "Faithful", "", std::nullopt,
                                   std::nullopt, false}));
  EXPECT_EQ(rows[2], (ContentEntry{ContentKind::resourcepack, "Off.disabled", false, 2, "", "Off", "", std::nullopt,
                                   std::nullopt, true}));
  EXPECT_EQ(rows[3].file, "x.zip");
  // Only x.zip is a file with a digest; the three folders leave no entry.
  EXPECT_EQ(meta.hash_cache.size(), 1u);
}

// A file the record names is there exactly when the listing shows it: an
// installed mark, or a name held against another project, never rests on
// an entry the Content tab does not show.
TEST(ModsInventory, AContentFileIsThereExactlyWhenTheListingShowsIt) {
  Instance inst;
  const fs::path mods = inst.folder / "mods";
  const fs::path packs = inst.folder / "resourcepacks";
  const fs::path shaders = inst.folder / "shaderpacks";
  test::JarBuilder("sodium", "0.6").write(mods / "sodium.jar");
  // Stored switched off but asked for below as mods/lithium.jar: a key stands for either name.
  test::JarBuilder("lithium", "0.6").write(mods / "lithium.jar.disabled");
  test::write_file(mods / "notes.txt", "x");
  // The ending has to suit the folder: a zip is a pack in resourcepacks, but in mods it is
  // nothing.
  test::write_file(mods / "pack.zip", "zip");
  test::write_file(mods / "tarnwick-client-1.jar", "x");
  fs::create_directories(mods / "folder.jar");
  fs::create_symlink(mods / "sodium.jar", mods / "link.jar");
  test::write_file(packs / "Faithful" / "pack.mcmeta", "{}");
  test::write_file(packs / "notes" / "readme.txt", "x");
  test::write_file(packs / "x.zip", "zip");
  fs::create_symlink(packs / "x.zip", packs / "linked.zip");
  test::write_file(shaders / "BSL" / "shaders" / "final.fsh", "void main(){}");
  test::write_file(shaders / "y.zip", "zip");

  struct Case {
    std::string key;
    bool there;
  };
  const std::vector<Case> cases = {
      {"mods/sodium.jar", true},        {"mods/lithium.jar", true},       {"mods/notes.txt", false},
      {"mods/tarnwick-client-1.jar", false}, {"mods/folder.jar", false}, {"mods/link.jar", false},
      {"mods/gone.jar", false},         {"resourcepacks/Faithful", true}, {"resourcepacks/notes", false},
      {"resourcepacks/x.zip", true},    {"resourcepacks/linked.zip", false}, {"shaderpacks/BSL", true},
      {"shaderpacks/y.zip", true},      {"mods/pack.zip", false},            {"saves/sodium.jar", false},
  };
  InstanceMeta meta = inst.meta();
  std::set<std::string> listed;
  // Rows carry file names, so they are turned into keys before being compared with the cases.
  for (const auto& row : list_instance_content(inst.metadata, inst.folder, meta)) listed.insert(content_key(row.kind, row.file));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The direct check and the listing are each held to the expected value, so they cannot drift
    // apart unnoticed.
    EXPECT_EQ(content_file_present(inst.folder, c.key), c.there);
    EXPECT_EQ(listed.contains(c.key), c.there);
  }
}

TEST(ModsInventory, NestedJarsOpenFromBytes) {
  const std::string inner = test::JarBuilder("inner", "2").bytes();
  const auto reader = JarReader::open_bytes(inner);
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(reader.mod_json().has_value());
  EXPECT_EQ((*reader.mod_json())["id"], "inner");
  // Entry names are matched with their case.
  EXPECT_FALSE(reader.entry("FABRIC.MOD.JSON", kModJsonMaxBytes).has_value());
  // An entry longer than the limit is not returned at all, instead of being cut to 3 bytes.
  EXPECT_FALSE(reader.entry("fabric.mod.json", 3).has_value());
  EXPECT_FALSE(JarReader::open_bytes("not a zip").is_open());
}

TEST(ModsInventory, AMissingRecordFailsAndWritesNothing) {
  test::TempDir data;
  instance::RecordLocks locks;
  ModMetadataCache metadata;
  const std::string err = test::error_of([&] { list_content(metadata, locks, data.path(), "none"); });
  EXPECT_EQ(err.rfind("no tarnwick.json in " + files::instance_dir(data.path(), "none").string(), 0), 0u) << err;
  // A failed read must not leave a folder behind that would later look like an instance.
  EXPECT_FALSE(fs::exists(files::instance_dir(data.path(), "none")));
  // This id would climb out of the instances folder. The error shows a path with .not-an-instance
  // in it instead.
  const std::string unsafe = test::error_of([&] { list_content(metadata, locks, data.path(), "../x"); });
  EXPECT_NE(unsafe.find(".not-an-instance"), std::string::npos) << unsafe;
}

// A listing run as the launcher runs it: on a thread of `pool`, handing it
// the pool.
std::vector<ContentEntry> list_on(asio::thread_pool& pool, ModMetadataCache& metadata, const fs::path& folder,
                                  InstanceMeta& meta) {
  // The packaged task carries either the rows or an exception into the future, so a failed listing
  // throws from get() in the calling test.
  std::packaged_task<std::vector<ContentEntry>()> task(
      [&] { return list_instance_content(metadata, folder, meta, &pool); });
  auto rows = task.get_future();
  asio::post(pool, std::move(task));
  // Blocks the test's own thread, which is not one of the pool's, so no pool thread is used up by
  // waiting.
  return rows.get();
}

// With digests and metadata cached for the file's size and time, the jar is
// not read at all: bytes changed behind the same size and time go unseen,
// whichever reader (the listing or the mod check) read the jar first. A
// changed time or size reads it again.
TEST(ModsInventory, AWarmListingOpensNoJar) {
  for (const bool check_first : {false, true}) {
    SCOPED_TRACE(check_first ? "mod check first" : "listing first");
    Instance inst;
    const fs::path jar = inst.folder / "mods" / "sodium.jar";
    const std::string real = test::JarBuilder("sodium", "0.6").name("Sodium").bytes();
    test::write_file(jar, real, 1'700'000'000'000);
    if (check_first) {
      // Fills the metadata cache without storing a digest, which is why the next step puts one in
      // the record by hand.
      ASSERT_EQ(scan_mod_jars(inst.metadata, inst.folder).size(), 1u);
      // Its digest is cached as the listing would have cached it.
      inst.change([&](InstanceMeta& m) {
        m.hash_cache["mods/sodium.jar"] = {real.size(), 1'700'000'000'000, test::sha1_hex(real)};
      });
    } else {
      ASSERT_EQ(titles(inst.list()), std::vector<std::string>{"Sodium"});
    }

    // Same length as the real jar and written with the same time, so neither cache can tell that
    // the bytes changed.
    const std::string garbage(real.size(), 'x');
    test::write_file(jar, garbage, 1'700'000'000'000);
    auto rows = inst.list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Sodium");
    EXPECT_EQ(rows[0].version, "0.6");
    EXPECT_EQ(rows[0].sha1, test::sha1_hex(real));
    EXPECT_EQ(scan_mod_jars(inst.metadata, inst.folder).at(0).mod.id, "sodium");

    // A new time makes both caches stale. The garbage is now read: it is not a zip, so the title
    // falls back to the file name and the mod check finds nothing.
    test::set_mtime(jar, 1'700'000'000'001);
    rows = inst.list();
    EXPECT_EQ(rows.at(0).title, "sodium.jar");
    EXPECT_EQ(rows[0].version, "");
    EXPECT_EQ(rows[0].sha1, test::sha1_hex(garbage));
    EXPECT_TRUE(scan_mod_jars(inst.metadata, inst.folder).empty());

    const std::string other = test::JarBuilder("lithium", "1.2").name("Lithium").bytes();
    // The time stays the same in this step, so the size must differ or the old entries would
    // rightly still be used.
    ASSERT_NE(other.size(), garbage.size());
    test::write_file(jar, other, 1'700'000'000'001);
    rows = inst.list();
    EXPECT_EQ(rows.at(0).title, "Lithium");
    EXPECT_EQ(rows[0].version, "1.2");
    EXPECT_EQ(rows[0].sha1, test::sha1_hex(other));
  }
}

// Digests and titles read on the pool's threads land on their own rows: the
// same rows as a listing on one thread. A pool of one thread, busy with the
// listing itself, still finishes: the listing never waits for a task that
// has not started.
TEST(ModsInventory, DigestsReadOnThePoolKeepListOrder) {
  Instance inst;
  for (int i = 0; i < 40; ++i) {
    // Titles count down while file names count up: m00.jar is "Mod 39" and m39.jar is "Mod 00".
    // Sorted rows therefore run against the file order, and a digest or title put on the wrong row
    // shows up.
    test::JarBuilder(fmt::format("m{}", i), fmt::format("1.{}", i))
        .name(fmt::format("Mod {:02}", 39 - i))
        .entry("data.bin", std::string(static_cast<std::size_t>(1000 + i * 97), static_cast<char>('a' + i % 26)))
        .write(inst.folder / "mods" / fmt::format("m{:02}.jar", i));
    test::write_file(inst.folder / "resourcepacks" / fmt::format("p{:02}.zip", i), std::string(i + 1, 'p'));
  }
  InstanceMeta alone = inst.meta();
  // The rows from a listing without a pool are the reference for both pool sizes.
  const std::vector<ContentEntry> expected = list_instance_content(inst.metadata, inst.folder, alone);
  ASSERT_EQ(expected.size(), 80u);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // A different stamp for each pool size, ending in 001 and 004, makes the cached entries stale
    // so that the files are read again on the pool.
    std::int64_t stamp = 1'700'000'000'000 + threads;
    for (const auto& row : expected)
      test::set_mtime(inst.folder / kind_folder(row.kind) / row.file, stamp);
    asio::thread_pool pool(threads);
    InstanceMeta meta = inst.meta();
    const std::vector<ContentEntry> rows = list_on(pool, inst.metadata, inst.folder, meta);
    // Rows hold no modification time, so the new stamps must not change them.
    EXPECT_EQ(rows, expected);
    for (const auto& row : rows) {
      const fs::path path = inst.folder / kind_folder(row.kind) / row.file;
      EXPECT_EQ(row.sha1, test::sha1_hex(test::read_file(path))) << row.file;
      EXPECT_EQ(meta.hash_cache.at(content_key(row.kind, row.file)),
                (instance::HashEntry{row.size, static_cast<std::uint64_t>(stamp), row.sha1}));
    }
    pool.join();
  }
}

// A file that cannot be opened (a write lease held on it makes a
// non-blocking open fail at once) fails the listing with its name, on the
// pool as on one thread; the other files' digests are still taken.
TEST(ModsInventory, AFileThatCannotBeReadFailsTheListing) {
  Instance inst;
  for (int i = 0; i < 12; ++i)
    test::write_file(inst.folder / "mods" / fmt::format("m{:02}.jar", i), fmt::format("jar {}", i));
  const fs::path held = inst.folder / "mods" / "m07.jar";
  // A lease belongs to an open descriptor, so this one stays open until both listings have failed.
  const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Breaking the lease signals this process; the lease is given up below.
  const auto old_handler = std::signal(SIGIO, SIG_IGN);
  // Not every file system grants leases. The old handler is put back and the descriptor closed
  // before the test is skipped.
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    std::signal(SIGIO, old_handler);
    ::close(fd);
    GTEST_SKIP() << "no file leases here";
  }
  asio::thread_pool pool(4);
  // Both ways of listing must name the same file and give the same reason.
  for (const bool on_pool : {false, true}) {
    SCOPED_TRACE(on_pool ? "on the pool" : "on one thread");
    InstanceMeta meta = inst.meta();
    const std::string err = test::error_of([&] {
      if (on_pool)
        list_on(pool, inst.metadata, inst.folder, meta);
      else
        list_instance_content(inst.metadata, inst.folder, meta);
    });
    EXPECT_EQ(err, "read m07.jar: " + std::string(std::strerror(EWOULDBLOCK)));
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  std::signal(SIGIO, old_handler);
  // With the lease given up, the same pool lists all twelve files, so an earlier failure leaves
  // the pool usable.
  InstanceMeta meta = inst.meta();
  EXPECT_EQ(list_on(pool, inst.metadata, inst.folder, meta).size(), 12u);
  pool.join();
}

// Marks are kept as an ordered list of keys, and freezing a key that is already there moves it to
// the end.
TEST(ModsInventory, FreezingKeepsOneCopyAtTheEnd) {
  Instance inst;
  set_frozen_key(inst.locks, inst.data.path(), "a", std::nullopt, "a.jar.disabled", true);
  set_frozen_key(inst.locks, inst.data.path(), "a", std::string("P2"), "b.jar", true);
  // The same key as the first call, since .disabled is cut there. It is taken out and added again,
  // so the order becomes P2, a.jar.
  set_frozen_key(inst.locks, inst.data.path(), "a", std::nullopt, "a.jar", true);
  EXPECT_EQ(inst.meta().frozen, (std::vector<std::string>{"P2", "a.jar"}));
  // An empty project id is stored as an empty key; c.jar is not used in its place.
  set_frozen_key(inst.locks, inst.data.path(), "a", std::string(""), "c.jar", true);
  set_frozen_key(inst.locks, inst.data.path(), "a", std::string("P2"), "b.jar", false);
  // Unfreezing a key that is not in the list changes nothing and does not fail.
  set_frozen_key(inst.locks, inst.data.path(), "a", std::string("never"), "b.jar", false);
  EXPECT_EQ(inst.meta().frozen, (std::vector<std::string>{"a.jar", ""}));
}

}  // namespace
}  // namespace tw::content
