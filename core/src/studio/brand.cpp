/*
 * Supplies the brand images as data URLs from a small cache on disk, which it fills from an
 * installed game jar when a file is missing. `extract_brand_textures` checks the cache, lets
 * `fill_cache` walk the jars from `installed_game_jars`, then reads the files back. The table ties
 * these steps together: its names give both the cache files and the result's keys, and its order
 * pairs the bytes found with their names. Failures to open a jar, write the cache or read it back
 * are swallowed, so the result may hold fewer images.
 */
#include "studio/brand.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "files/record_file.hpp"
#include "platform/file_stat.hpp"
#include "platform/fs.hpp"
#include "studio/pack_archive.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

fs::path brand_dir(const fs::path& data_dir) { return files::cache_dir(data_dir) / "brand"; }
fs::path cache_file(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".png"); }

// Presence is all that counts; the contents are not read. The `error_code` form makes a file that
// cannot be examined count as missing instead of throwing.
bool cache_complete(const fs::path& dir) {
  return std::all_of(brand_texture_table().begin(), brand_texture_table().end(), [&](const BrandTexture& t) {
    std::error_code ec;
    return fs::is_regular_file(cache_file(dir, t.name), ec);
  });
}

// Fills the cache from the newest jar that holds all five. A jar never
// contributes only some of them; a texture that is there but fails to read
// ends the search.
void fill_cache(const fs::path& data_dir, const fs::path& dir) {
  for (const auto& jar : installed_game_jars(data_dir)) {
    // Optional so that the reader can be opened inside the `try` and still be used after it.
    std::optional<files::ZipReader> archive;
    try {
      archive.emplace(open_pack_archive(jar));
    } catch (const std::exception&) {
      continue;
    }
    std::vector<std::string> found;
    for (const auto& texture : brand_texture_table()) {
      auto [entry, bytes] = read_pack_entry_as(*archive, texture.entry);
      if (entry == PackEntry::failed) return;
      // Stopping at the first gap keeps `found[i]` in step with row `i` of the table. A jar
      // without the third texture leaves two of five, and the next older jar is tried.
      if (entry != PackEntry::found) break;
      found.push_back(std::move(bytes));
    }
    if (found.size() < brand_texture_table().size()) continue;
    // Whole-file replacement, so a reader running beside another call that
    // refills the cache never sees half an image.
    try {
      platform::create_directories(dir);
      for (std::size_t i = 0; i < found.size(); ++i)
        files::write_atomic(cache_file(dir, brand_texture_table()[i].name), found[i]);
    } catch (const std::exception&) {
    }
    // Reached even when writing failed: older jars are not tried, and the next call finds the
    // cache incomplete and starts again.
    return;
  }
}

}  // namespace

const std::vector<BrandTexture>& brand_texture_table() {
  static const std::vector<BrandTexture> table = {
      {"small", "assets/minecraft/textures/block/small_amethyst_bud.png"},
      {"medium", "assets/minecraft/textures/block/medium_amethyst_bud.png"},
      {"large", "assets/minecraft/textures/block/large_amethyst_bud.png"},
      {"cluster", "assets/minecraft/textures/block/amethyst_cluster.png"},
      {"shard", "assets/minecraft/textures/item/amethyst_shard.png"},
  };
  return table;
}

std::vector<fs::path> installed_game_jars(const fs::path& data_dir) {
  std::vector<std::pair<std::uint64_t, fs::path>> jars;
  std::error_code ec;
  fs::directory_iterator it(files::versions_dir(data_dir), ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that fails midway keeps the jars gathered so far.
    if (ec) break;
    const std::string name = text::lossy_utf8(it->path().filename().native());
    fs::path candidate = it->path() / (name + ".jar");
    try {
      // `std::move` is only a cast here, so the path is still whole when its time is read,
      // whichever argument is evaluated first. A candidate whose stat throws is left out.
      jars.emplace_back(platform::stat_following_links(candidate).mtime_ms, std::move(candidate));
    } catch (const std::exception&) {
    }
  }
  // Compares times alone, so times 5, 9, 5 give the 9, then the two 5s as listed.
  std::stable_sort(jars.begin(), jars.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& [mtime, path] : jars) out.push_back(std::move(path));
  return out;
}

std::map<std::string, std::string> extract_brand_textures(const fs::path& data_dir) {
  const fs::path dir = brand_dir(data_dir);
  if (!cache_complete(dir)) fill_cache(data_dir, dir);
  std::map<std::string, std::string> out;
  for (const auto& texture : brand_texture_table()) {
    try {
      out.emplace(texture.name, "data:image/png;base64," + base64::encode(files::read_record_file(cache_file(dir, texture.name))));
    } catch (const std::exception&) {
    }
  }
  return out;
}

}  // namespace tw::studio
