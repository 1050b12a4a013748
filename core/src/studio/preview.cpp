/*
 * Turns textures into small pictures, returned as PNG data URLs. render_studio_preview renders one
 * slot through render_style_textures and shapes its first PNG by the thing's regions;
 * list_studio_textures searches the entry names of a game jar and shapes its matches without
 * regions. Both end in shape_preview, which measures regions as fractions of the picture, so a
 * texture of twice the resolution gives the same cut at twice the size.
 */
#include "studio/preview.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "studio/pack_archive.hpp"
#include "studio/render.hpp"

namespace tw::studio {
namespace {

constexpr std::string_view kTextures = "assets/minecraft/textures/";

// Nearest whole number, halves away from zero; negative or not a number is 0.
int round_size(float v) {
  const float r = std::round(v);
  // Written as a negated comparison so that NaN, for which r > 0 is false, also lands here.
  if (!(r > 0.0f)) return 0;
  // As a float this constant is 2147483648, the first value an int cannot hold, so the cast below
  // gets no number out of range.
  if (r >= 2147483647.0f) return 2147483647;
  return static_cast<int>(r);
}

// A share of a side in whole pixels: 0.25 of 64 gives 16. The cap makes a fraction above 1 give
// the whole side.
int fraction_of(int size, float fraction) {
  return std::min(size, round_size(static_cast<float>(size) * fraction));
}

std::string label_of(std::string_view candidate) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is kept.
  // "item/diamond_sword.png" ends up as "Diamond sword (item)".
  std::string name(candidate.substr(candidate.rfind('/') + 1));
  while (name.ends_with(".png")) name.resize(name.size() - 4);
  std::replace(name.begin(), name.end(), '_', ' ');
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return fmt::format("{} ({})", name, candidate.starts_with("block/") ? "block" : "item");
}

}  // namespace

Picture shape_preview(const Picture& picture, const std::vector<PreviewRegion>& regions) {
  const int w = picture.width;
  const int h = picture.height;
  // A 16 by 64 picture gives its top 16 by 16, while 16 by 40 is shown whole because 40 is no
  // multiple of 16.
  if (regions.empty()) {
    // A vertical strip of animation frames shows its first frame.
    if (h > w && h % w == 0) return crop(picture, 0, 0, w, w);
    return picture;
  }
  Picture canvas;
  // Only the first region's width and height are used; later ones give just their left and top.
  // The minimum of 1 keeps a tiny fraction from rounding to an empty canvas.
  canvas.width = std::max(1, fraction_of(w, regions.front().width));
  canvas.height = std::max(1, fraction_of(h, regions.front().height));
  canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 4, 0);
  for (const auto& region : regions) {
    const int left = fraction_of(w, region.left);
    const int top = fraction_of(h, region.top);
    // The cut stays inside the picture: with a width of 64, a left of 40 and a canvas of 32, only
    // 24 columns are taken. A left equal to the width leaves 0, and the region is skipped.
    const int cut_w = std::min(w - left, canvas.width);
    const int cut_h = std::min(h - top, canvas.height);
    if (cut_w <= 0 || cut_h <= 0) continue;
    blend_over(canvas, crop(picture, left, top, cut_w, cut_h));
  }
  return canvas;
}

std::optional<std::string> render_studio_preview(const std::filesystem::path& data_dir, std::string_view slot,
                                                 const Source& source) {
  const SlotTarget target = find_studio_thing(slot);
  std::optional<std::string> bytes;
  for (auto& file : render_style_textures(data_dir, slot, source, std::nullopt)) {
    if (file.path.ends_with(".png")) {
      bytes = std::move(file.data);
      break;
    }
  }
  if (!bytes) {
    // Only item models: the thing's stand-in texture, as the game has it.
    if (!target.preview) return std::nullopt;
    const files::ZipReader jar = open_pack_archive(base_textures_jar(data_dir, std::nullopt));
    bytes = read_pack_entry(jar, "assets/minecraft/" + *target.preview);
    if (!bytes) return std::nullopt;
  }
  return png_data_url(shape_preview(decode_png(*bytes), target.regions));
}

std::vector<StudioTexture> list_studio_textures(const std::filesystem::path& data_dir, std::string_view query) {
  std::string wanted = text::to_lower(text::trim(query));
  std::replace(wanted.begin(), wanted.end(), ' ', '_');
  if (wanted.size() < 2) return {};

  const files::ZipReader jar = open_pack_archive(base_textures_jar(data_dir, std::nullopt));
  const std::vector<std::string> names = pack_entry_names(jar);
  std::vector<std::string_view> candidates;  // views into `names`
  for (const auto& name : names) {
    if (!name.starts_with(kTextures) || !name.ends_with(".png")) continue;
    const std::string_view rest = std::string_view(name).substr(kTextures.size());
    if (!rest.starts_with("block/") && !rest.starts_with("item/")) continue;
    // Only the last part of the path is searched, so the query "block" does not match everything
    // below block/.
    if (rest.substr(rest.rfind('/') + 1).find(wanted) == std::string_view::npos) continue;
    candidates.push_back(rest);
  }
  // The length of the whole path decides, then byte order, so the result does not depend on the
  // order in the archive.
  std::sort(candidates.begin(), candidates.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // A candidate that cannot be shown still takes its place among the 48.
  if (candidates.size() > kTextureResults) candidates.resize(kTextureResults);

  std::vector<StudioTexture> out;
  for (const auto candidate : candidates) {
    const auto bytes = read_pack_entry(jar, std::string(kTextures) + std::string(candidate));
    if (!bytes) continue;
    Picture picture;
    try {
      picture = decode_png(*bytes);
    } catch (const std::exception&) {
      continue;
    }
    out.push_back({"tex:" + std::string(candidate), label_of(candidate), png_data_url(shape_preview(picture, {}))});
  }
  return out;
}

}  // namespace tw::studio
