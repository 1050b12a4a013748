/*
 * Drives the archive and pack readers against small zips, jars and HTML files built in a fresh
 * temporary folder. The extraction tests compare the resulting file tree, or the text of the
 * thrown error, with what is expected, and also look outside the destination for stray files. The
 * two metadata readers are held to a softer contract: unusable input gives an empty optional or
 * placeholder names, not an error.
 */
#include "importers/pack_import.hpp"
#include "packs/curseforge/pack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "support/fixtures.hpp"
#include "support/errors.hpp"

namespace tw::importers {
namespace {

namespace fs = std::filesystem;

using test::error_of;

using test::tree;

TEST(ExtractZip, PassesOverUnsafeNamesWithoutAnError) {
  test::TempDir dir;
  const fs::path dest = dir / "work" / "dest";
  // The two names with an embedded NUL pass their length (19 and 9), since a plain C string would
  // end at the NUL and test a different name. "a/../b.txt" stays inside the destination once
  // resolved, so it is written as "b.txt" and no folder "a" appears.
  test::RawZipBuilder()
      .add("../evil.txt", "e")
      .add("C:/evil.txt", "e")
      .add("c:evil.txt", "e")
      .add("a/../../evil.txt", "e")
      .add("/abs", "e")
      .add("\\abs2", "e")
      .add("\\\\server\\share\\evil.txt", "e")
      .add(std::string("nul\0/../../evil.txt", 19), "e")
      .add(std::string("evil\0.txt", 9), "e")
      .add("ctl\x01.txt", "e")
      .add("a/../b.txt", "b")
      .add("./c.txt", "c")
      .add("saves/World/", "")
      .add("config\\x\\y.json", "y")
      .add("mods/a.jar", "first")
      .add("mods/a.jar", "second")
      .write(dir / "pack.zip");
  extract_zip(dir / "pack.zip", dest);
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"b.txt", "c.txt", "config", "config/x", "config/x/y.json", "mods",
                                                  "mods/a.jar", "saves", "saves/World"}));
  EXPECT_EQ(test::read_file(dest / "mods" / "a.jar"), "second");  // an existing file is overwritten
  // Counts the whole temporary folder, so an entry that climbed out of dest but stayed in dir
  // would show up. With the 9 paths listed above, the total must be 12.
  EXPECT_EQ(tree(dir.path()).size(), tree(dest).size() + 3);  // pack.zip, work, work/dest
}

TEST(ExtractZip, NeverWritesThroughALink) {
  test::TempDir dir;
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dest / "config");
  test::RawZipBuilder().add("config/a.json", "a").write(dir / "pack.zip");
  // The link was on disk before extraction, so this error comes from writing; the entry name
  // itself is ordinary.
  EXPECT_EQ(error_of([&] { extract_zip(dir / "pack.zip", dest); }), "Not a directory");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// The reader writes a link entry as a file holding its target: an entry
// below it (or a file over an entry's folder) is refused by name before
// anything is written, not left to fail midway with "Not a directory".
TEST(ExtractZip, AnEntryBelowALinkEntryIsRefusedByName) {
  struct Case {
    const char* name;
    test::RawZipBuilder zip;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"a link, then a file below it",
                   std::move(test::RawZipBuilder()
                                 .add("options.txt", "o")
                                 .add_symlink("overrides/config", "/etc")
                                 .add("overrides/config/passwd", "x")),
                   "unsafe path in pack: overrides/config/passwd"});
  // The link comes after the file here, yet the file's entry is still the one named. Checking each
  // entry only against those before it would miss this order.
  cases.push_back({"a file, then a link over its folder",
                   std::move(test::RawZipBuilder()
                                 .add("options.txt", "o")
                                 .add(".minecraft/saves/w/level.dat", "w")
                                 .add_symlink(".minecraft/saves", "/")),
                   "unsafe path in pack: .minecraft/saves/w/level.dat"});
  // The reported name keeps the trailing slash of the folder entry.
  cases.push_back({"a folder entry below a link",
                   std::move(test::RawZipBuilder().add_symlink("mods", "..").add("mods/deep/", "")),
                   "unsafe path in pack: mods/deep/"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.zip.write(dir / "pack.zip");
    EXPECT_EQ(error_of([&] { extract_zip(dir / "pack.zip", dir / "dest"); }), c.error);
    // In the first two cases options.txt is a good entry ahead of the bad pair. That even dest is
    // absent shows the names are judged before the first write.
    EXPECT_FALSE(fs::exists(dir / "dest"));
  }
}

TEST(ExtractZip, Failures) {
  test::TempDir dir;
  EXPECT_EQ(error_of([&] { extract_zip(dir / "none.zip", dir / "d"); }), "open the zip: No such file or directory");
  const fs::path fifo = dir / "x.zip";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // check the file type could hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { extract_zip(fifo, dir / "d"); }), "open the zip: not a regular file");
  test::write_file(dir / "t.zip", "text");
  EXPECT_EQ(error_of([&] { extract_zip(dir / "t.zip", dir / "d"); }), "Not a zip archive");
}

TEST(ReadFabricModJson, AnyJsonValueOrNothing) {
  test::TempDir dir;
  test::JarBuilder("sodium", "0.5.8").write(dir / "mod.jar");
  const auto doc = read_fabric_mod_json(dir / "mod.jar");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("id"), "sodium");
  // Valid JSON that is not an object is handed back as it is; callers must check the shape
  // themselves.
  test::JarBuilder("x", "1").mod_json("[1, 2]").write(dir / "list.jar");
  EXPECT_EQ(read_fabric_mod_json(dir / "list.jar"), nlohmann::json::parse("[1, 2]"));
  test::JarBuilder("x", "1").mod_json("{not json").write(dir / "bad.jar");
  EXPECT_EQ(read_fabric_mod_json(dir / "bad.jar"), std::nullopt);
  // Only an entry at the root of the jar counts, not one of the same name in a subfolder.
  test::ZipBuilder().add("inner/fabric.mod.json", "{}").write(dir / "nested.jar");
  EXPECT_EQ(read_fabric_mod_json(dir / "nested.jar"), std::nullopt);
  test::write_file(dir / "text.jar", "text");
  EXPECT_EQ(read_fabric_mod_json(dir / "text.jar"), std::nullopt);
  EXPECT_EQ(read_fabric_mod_json(dir / "missing.jar"), std::nullopt);
}

TEST(ReadModlistHtml, LinkTextsOrPlaceholders) {
  struct Case {
    std::optional<std::string> html;
    std::uint64_t count;
    std::vector<std::string> expected;
  };
  // Link texts win over the count: the first case passes 7 but yields its two names, trimmed.
  // Placeholders numbered from 1 up to the count appear only when no link gives a text. Tags match
  // in lower case only, entities and inner tags stay undecoded, and duplicates are kept.
  const Case cases[] = {
      {R"(<ul><li><a href="https://x/sodium"> Sodium </a></li><li><a href="y">
        Lithium
      </a></li></ul>)",
       7, {"Sodium", "Lithium"}},
      {R"(<A href="x">Upper</A><a href="y">lower</a>)", 0, {"lower"}},
      {R"(<a href="x">Unclosed <a href="y">B &amp; <b>C</b></a>)", 0, {"B &amp; <b>C</b>"}},
      {R"(<a href="x"></a><a href="y">  </a><a no-close-bracket)", 3,
       {"CurseForge mod 1", "CurseForge mod 2", "CurseForge mod 3"}},
      {R"(<a href="x">Dup</a><a href="y">Dup</a>)", 0, {"Dup", "Dup"}},
      {std::nullopt, 0, {}},
      {std::nullopt, 2, {"CurseForge mod 1", "CurseForge mod 2"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.html) test::write_file(dir / "modlist.html", *c.html);
    EXPECT_EQ(packs::read_modlist_html(dir.path(), c.count), c.expected) << c.html.value_or("(none)");
  }
}

}  // namespace
}  // namespace tw::importers
