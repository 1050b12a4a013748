#include "studio/render.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "record/json_value.hpp"
#include "studio/brand.hpp"
#include "studio/image.hpp"
#include "studio/pack_archive.hpp"
#include "studio/things.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

struct LookWords {
  bool clear = false;
  bool small = false;
  bool low = false;
};

// Words other than the three have no effect here; the look is checked when
// it is stored.
LookWords look_words(std::string_view look) {
  LookWords words;
  while (true) {
    const auto space = look.find(' ');
    const std::string_view word = look.substr(0, space);
    words.clear = words.clear || word == "clear";
    words.small = words.small || word == "small";
    words.low = words.low || word == "low";
    if (space == std::string_view::npos) break;
    look.remove_prefix(space + 1);
  }
  return words;
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void restyle_display(nlohmann::json& display, bool small, bool low) {
  if (small) {
    auto scale = display.find("scale");
    if (scale != display.end() && scale->is_array())
      for (std::size_t i = 0; i < 3 && i < scale->size(); ++i)
        if ((*scale)[i].is_number()) (*scale)[i] = (*scale)[i].get<double>() * 0.7;
  }
  if (low) {
    auto translation = display.find("translation");
    if (translation != display.end() && translation->is_array() && translation->size() >= 2 &&
        (*translation)[1].is_number())
      (*translation)[1] = (*translation)[1].get<double>() - 3.0;
  }
}

}  // namespace

fs::path studio_cache_dir(const fs::path& data_dir) { return files::cache_dir(data_dir) / "studio"; }

fs::path base_textures_jar(const fs::path& data_dir, const std::optional<std::string>& version) {
  // A version from an instance record names one folder; anything else
  // falls back like a missing jar.
  if (version && files::is_safe_id(*version)) {
    const fs::path jar = files::versions_dir(data_dir) / *version / (*version + ".jar");
    std::error_code ec;
    if (fs::is_regular_file(jar, ec)) return jar;
  }
  auto jars = installed_game_jars(data_dir);
  if (jars.empty()) throw Error(std::string(kNoGameJar));
  return std::move(jars.front());
}

std::string restyle_item_model(std::string_view model_json, bool small, bool low) {
  nlohmann::json model = record::parse_json(model_json);
  if (model.is_object()) {
    auto display = model.find("display");
    if (display != model.end() && display->is_object()) {
      for (const char* hand : {"firstperson_righthand", "firstperson_lefthand"}) {
        auto at = display->find(hand);
        if (at != display->end() && at->is_object()) restyle_display(*at, small, low);
      }
    }
  }
  return record::to_text(model, record::Style::pretty);
}

std::vector<StyleFile> render_style_textures(const fs::path& data_dir, std::string_view slot, const Source& source,
                                             const std::optional<std::string>& version) {
  const SlotTarget target = find_studio_thing(slot);
  std::vector<StyleFile> out;

  if (const auto* pack = std::get_if<PackSource>(&source.form)) {
    validate_source(source);
    const files::ZipReader archive = open_pack_archive(studio_cache_dir(data_dir) / (pack->file + ".zip"));
    for (auto& file : collect_thing_textures(archive, target.textures))
      out.push_back({std::move(file.path), std::move(file.bytes)});
    return out;
  }

  const auto& own = std::get<OwnSource>(source.form);
  std::optional<Rgb> colour;
  if (own.colour) colour = parse_colour(*own.colour);
  const LookWords words = look_words(own.look);
  const files::ZipReader jar = open_pack_archive(base_textures_jar(data_dir, version));

  for (auto& file : collect_thing_textures(jar, target.textures)) {
    if (file.path.ends_with(".png")) {
      const std::string_view name = file_name_of(file.path);
      Picture picture = decode_png(file.bytes);
      if (words.clear && name == "end_crystal.png") clear_top_left(picture);
      if (words.low && name.starts_with("fire_")) lower_fire(picture);
      if (colour) tint_picture(picture, *colour);
      // Every picture of an own look comes out as 8-bit RGBA, changed or not.
      file.bytes = encode_png(picture);
    }
    out.push_back({std::move(file.path), std::move(file.bytes)});
  }

  if (words.small || words.low) {
    for (const auto& model : target.models) {
      const auto bytes = read_pack_entry(jar, "assets/minecraft/" + model);
      if (!bytes) continue;
      out.push_back({model, restyle_item_model(*bytes, words.small, words.low)});
    }
  }
  return out;
}

}  // namespace tw::studio
