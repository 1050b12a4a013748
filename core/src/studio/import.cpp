/*
 * Brings a resource pack from the player's disk into the studio cache and picks the file to fetch
 * for a catalogue pack. `import_style_pack` takes a zip as it is or has `zip_pack_folder` build
 * one in memory, then names the cached copy by the SHA-1 of those bytes. That digest goes into the
 * returned `PackSource`, which is how a choice later refers to the pack. The slots offered are
 * read from the cached copy, so the caller learns what the stored file can serve.
 */
#include "studio/import.hpp"

#include <system_error>
#include <utility>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/page_path.hpp"
#include "files/zip_writer.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "studio/pack_archive.hpp"
#include "studio/render.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTitleChars = 80;

}  // namespace

// Strips repeated endings, so "a.zip.zip" gives "a" and ".zip" gives an empty name. The match is
// case-sensitive: "a.ZIP" stays.
std::string without_zip_endings(std::string name) {
  while (name.ends_with(".zip")) name.resize(name.size() - 4);
  return name;
}

std::string pack_title_of(const fs::path& path) {
  fs::path named = path;
  // "pack/" names the folder pack, as "pack" does.
  while (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
  const fs::path last = named.filename();
  // A root, "." or ".." names no pack, so the title is empty.
  if (last.empty() || last == "." || last == "..") return {};
  // The ending goes before the cut, so it neither uses up room in the title nor is left half
  // there.
  const std::string title = without_zip_endings(text::lossy_utf8(last.native()));
  return std::string(text::cut_chars(title, kTitleChars));
}

// Packs the `assets` tree alone; whatever lies beside it in the folder is left out. Folders wait
// on a list of their own instead of recursion, so depth costs no call stack.
std::string zip_pack_folder(const fs::path& folder, std::size_t max_depth, std::uint64_t max_entries) {
  files::ZipWriter zip = files::ZipWriter::in_memory();
  struct Pending {
    fs::path relative;  // to `folder`
    std::size_t depth;  // `assets` is 1
  };
  std::vector<Pending> stack = {{fs::path("assets"), 1}};
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    // Taken out by value, because the `push_back` below may move the list's storage while `at` is
    // still in use.
    const Pending at = std::move(stack.back());
    stack.pop_back();
    for (const auto& entry : platform::list_directory(folder / at.relative)) {
      // Bounded besides the byte total: a tree of empty folders or names
      // costs memory and time while adding nothing to it.
      if (++entries > max_entries) throw Error("That folder holds too many files for a resource pack.");
      const fs::path inner = at.relative / entry.name;
      if (entry.kind == platform::NodeKind::directory) {
        // With a `max_depth` of 3, `assets/a/b` may hold files, but a folder inside it is refused.
        if (at.depth >= max_depth) throw Error("That folder is nested too deeply for a resource pack.");
        stack.push_back({inner, at.depth + 1});
        continue;
      }
      // Links are not followed, and nothing but a regular file is read, so
      // a FIFO in the tree never holds the import up.
      if (entry.kind != platform::NodeKind::file) continue;
      const fs::path source = folder / inner;
      // Counted before the file is read, so the file that passes the limit is not loaded. A total
      // exactly at the limit is accepted.
      total += platform::node_info(source).size;
      if (total > kSourcePackLimit) throw Error("That folder is too big for a resource pack.");
      // The generic form has forward slashes on every platform, as zip entry names require.
      const std::string name = text::lossy_utf8(inner.generic_string());
      zip.check_new_entry(name);
      zip.add(name, platform::read_regular_file(source));
    }
  }
  return zip.finish();
}

StudioImport import_style_pack(const fs::path& data_dir, const fs::path& path) {
  files::check_page_path(path.native());
  std::string bytes;
  std::error_code ec;
  // A path that cannot be examined counts as no folder and goes on to the file branch.
  if (fs::is_directory(path, ec)) {
    bytes = zip_pack_folder(path);
  } else {
    const auto stat = platform::stat_following_links(path);
    if (stat.size > kSourcePackLimit) throw Error("That file is too big for a resource pack.");
    // The limit is given to the read as well, since the file can grow after its size was taken.
    bytes = tw::context(fmt::format("read {}", text::path_text(path)),
                        [&] { return platform::read_regular_file(path, kSourcePackLimit); });
  }
  // For a folder this is the digest of the zip just built, not of the files in it.
  const std::string digest = digest::sha1_hex(bytes);
  const fs::path cache = studio_cache_dir(data_dir);
  platform::create_directories(cache);
  const fs::path cached = cache / (digest + ".zip");
  // A pack already cached under its digest is used as it is, never rewritten.
  if (!fs::is_regular_file(cached, ec)) files::write_atomic(cached, bytes);
  bytes.clear();

  std::vector<std::string> slots =
      tw::context("That is not a zip file.", [&] { return list_served_things(cached); });
  if (slots.empty()) throw Error("That pack has nothing the Studio can use (no textures it knows).");
  return {{PackSource{"local", pack_title_of(path), digest}}, std::move(slots)};
}

CataloguePackFile catalogue_pack_file(const modrinth::Version& version) {
  if (version.files.empty()) throw Error("This pack has no file on Modrinth.");
  // The first file stands unless one is marked primary; the first such mark wins.
  const modrinth::VersionFile* file = &version.files.front();
  for (const auto& f : version.files)
    if (f.primary) {
      file = &f;
      break;
    }
  const auto sha1 = file->hashes.find("sha1");
  if (sha1 == file->hashes.end()) throw Error("Modrinth lists no SHA-1 for this pack.");
  // Both must hold: the address lies under the Modrinth file host's prefix, and the name ends in
  // ".zip" in any case, so "Pack.ZIP" passes.
  if (!file->url.starts_with(kModrinthCdnPrefix) || !text::ascii_lower(file->filename).ends_with(".zip"))
    throw Error("This project's file is not a resource pack zip.");
  return {file->url, file->size, text::ascii_lower(sha1->second)};
}

}  // namespace tw::studio
