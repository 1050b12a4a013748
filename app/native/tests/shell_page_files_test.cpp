/*
 * Checks the page files built into the launcher against the folder they were made from,
 * TW_PAGE_DIST. Some tests expand the entries of page_table() and compare names, contents and
 * script digests with that folder; others look up request paths and media types, and the rest pin
 * the content security policy. A key is the file's path below the folder with a leading slash,
 * such as /index.html. The digests come from the openssl and base64 programs, which the test
 * machine needs.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "shell/page_files.hpp"

namespace fs = std::filesystem;
using namespace tw::shell;

namespace {

const fs::path dist = TW_PAGE_DIST;

// A file that cannot be opened reads as an empty string, so it shows up as a difference in the
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives an empty string when the command cannot be started and ignores its exit status; line ends
// at the end are cut off.
std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  // fgets takes up to 255 characters a round, so longer output is joined from pieces. Appending
  // stops at a zero byte, which is why the digest is piped through base64 first.
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Some file under /assets/, for the lookups that need one besides the shell.
std::string an_asset_key() {
  // 8 is the length of "/assets/", so the search for an "s" begins in the name after it; the
  // escaping test needs one there to replace.
  for (const auto& f : page_table().files)
    if (f.key.starts_with("/assets/") && f.key.find('s', 8) != std::string_view::npos) return std::string(f.key);
  return {};
}

}  // namespace

TEST(ShellPageFiles, EveryEntryExpandsToTheFileItWasMadeFrom) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(dist).generic_string());
  std::set<std::string> keys;
  for (const auto& f : page_table().files) {
    keys.insert(std::string(f.key));
    // The leading slash is cut off because joining an absolute path to dist would replace dist.
    EXPECT_EQ(decompress(f), read(dist / std::string(f.key.substr(1)))) << f.key;
  }
  // Equal sets mean that no file of the folder was left out and no entry lacks its file.
  EXPECT_EQ(keys, on_disk);
}

TEST(ShellPageFiles, ScriptHashesAreTheOpensslDigestsOfTheScripts) {
  // A multiset, since two scripts with the same content give the same hash and both count.
  std::multiset<std::string> expected;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file() && e.path().extension() == ".js")
      expected.insert("'sha256-" +
                      shell_out("openssl dgst -sha256 -binary '" + e.path().string() + "' | base64 -w0") + "'");
  // Without a script on disk, an empty list of hashes would pass unnoticed.
  ASSERT_FALSE(expected.empty());
  std::multiset<std::string> listed(page_table().script_hashes.begin(), page_table().script_hashes.end());
  EXPECT_EQ(listed, expected);
  // Two quotes, the 7 characters of "sha256-" and the 44 that base64 makes of 32 bytes: 53.
  for (const auto& h : listed) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(ShellPageFiles, RequestPathsFindTheirEntryOrThePageShell) {
  const auto& t = page_table();
  const std::string asset = an_asset_key();
  ASSERT_FALSE(asset.empty());
  // The same path with its first "s" after "/assets/" written as %73.
  std::string escaped = asset;
  escaped.replace(escaped.find('s', 8), 1, "%73");

  // A path without an entry gets the page shell and not a null pointer, even with escaped dots; a
  // slash at the end does not hide a file.
  struct Case {
    std::string request;
    std::string key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html/", "/index.html"},
      {asset, asset},
      {asset + "/", asset},
      {escaped, asset},
      {"/no/such/file.js", "/index.html"},
      {"/assets", "/index.html"},
      {"/%2E%2E/etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageFile* f = find_page_file(t, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->key, c.key) << c.request;
  }
  // Keys match exactly: case counts.
  std::string upper = asset;
  upper[1] = 'A';
  EXPECT_EQ(find_page_file(t, upper)->key, "/index.html");
}

TEST(ShellPageFiles, PolicyTextIsExact) {
  EXPECT_EQ(base_content_security_policy(),
            "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: http://asset.localhost "
            "https://cdn.modrinth.com https://textures.minecraft.net https://i.scdn.co https://mosaic.scdn.co "
            "https://*.spotifycdn.com; style-src 'self' 'unsafe-inline'; media-src 'self' asset: "
            "http://asset.localhost; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
            "https://textures.minecraft.net asset: http://asset.localhost");

  // The hashes follow in the table's order. The page shell is expected to add no inline hashes of
  // its own.
  std::string expected = std::string(base_content_security_policy()) + "; script-src 'self'";
  for (auto h : page_table().script_hashes) expected += " " + std::string(h);
  EXPECT_EQ(content_security_policy(page_table(), "/index.html"), expected);
}

TEST(ShellPageFiles, InlineScriptHashesJoinTheirOwnPageOnly) {
  static constexpr std::string_view page_hashes[] = {"'sha256-inline'"};
  static constexpr std::string_view scripts[] = {"'sha256-script'"};
  static const PageInlineHashes inline_hashes[] = {{"/a.html", page_hashes}};
  // The table has no files: the policy is made from the hashes and the page's path alone.
  const PageTable t{{}, scripts, inline_hashes};
  EXPECT_TRUE(content_security_policy(t, "/a.html").ends_with("; script-src 'self' 'sha256-script' 'sha256-inline'"));
  EXPECT_TRUE(content_security_policy(t, "/b.html").ends_with("; script-src 'self' 'sha256-script'"));
}

TEST(ShellPageFiles, DamagedStreamIsAnError) {
  const PageFile damaged{"/x.js", "not a brotli stream at all"};
  EXPECT_THROW(decompress(damaged), tw::Error);
}

TEST(ShellPageFiles, MediaTypesByExtension) {
  EXPECT_EQ(mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("/assets/index-AB12cd_-.js"), "text/javascript; charset=utf-8");
  // Unlike the keys, the extension is matched whatever its case.
  EXPECT_EQ(mime_type("/music/Song.FLAC"), "audio/flac");
  EXPECT_EQ(mime_type("/assets/geologica-var-x.ttf"), "font/ttf");
  EXPECT_EQ(mime_type("/noext"), "application/octet-stream");
}
