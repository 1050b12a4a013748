#pragma once
// The five brand images of the interface (the crystal buds, cluster and
// shard), copied once out of an installed game jar into `cache/brand` and
// handed to the page as PNG data URLs; and the installed game jars, newest
// first, which the studio's base textures also start from.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tw::studio {

struct BrandTexture {
  std::string_view name;   // the cache file is "{name}.png"
  std::string_view entry;  // the texture in the game jar
};

// The five, in table order: small, medium, large, cluster, shard.
const std::vector<BrandTexture>& brand_texture_table();

// `versions/{v}/{v}.jar` of every version folder whose jar has readable
// metadata (links followed), newest modification first; equal times keep
// the listing's order. Empty when `versions` cannot be listed.
std::vector<std::filesystem::path> installed_game_jars(const std::filesystem::path& data_dir);

// Name -> "data:image/png;base64,..." of each cache file that reads, filling
// the cache first from the newest jar holding all five when any file is
// missing. Never fails: a problem only leaves a texture out.
std::map<std::string, std::string> extract_brand_textures(const std::filesystem::path& data_dir);

}  // namespace tw::studio
