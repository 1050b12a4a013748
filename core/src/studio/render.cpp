/*
 * Makes the files a slot gets from one source, either copied from a cached pack or drawn from the
 * game jar with a look applied. render_style_textures chooses by the form of the source; for an
 * own look it parses colour and words first, then decodes, changes and encodes the pictures, and
 * adds restyled models when small or low is set. StyleArchives opens an archive at first use and
 * keeps it, so several slots rendered through the same object share it.
 */
#include "studio/render.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "record/json_value.hpp"
#include "studio/brand.hpp"
#include "studio/image.hpp"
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
  // Order and repeats do not matter, since a word once seen stays set. A double space gives an
  // empty word, which matches none of the three.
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

// Changes values already there and adds none: small turns a scale of 1 into 0.7 on up to three
// axes, low takes a second translation value of 4 down to 1. Elements that are no numbers stay as
// they are.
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

// What an own look does to one of its pictures.
struct OwnLook {
  std::optional<Rgb> colour;
  LookWords words;
};

// The colour is checked before any archive is opened.
OwnLook own_look(const OwnSource& own) {
  OwnLook look;
  if (own.colour) look.colour = parse_colour(*own.colour);
  look.words = look_words(own.look);
  return look;
}

Picture own_picture(const OwnLook& look, std::string_view path, std::string_view bytes) {
  const std::string_view name = file_name_of(path);
  Picture picture = decode_png(bytes);
  // The file name picks which pictures these two words touch, while a colour is laid on each
  // picture, after those changes.
  if (look.words.clear && name == "end_crystal.png") clear_top_left(picture);
  if (look.words.low && name.starts_with("fire_")) lower_fire(picture);
  if (look.colour) tint_picture(picture, *look.colour);
  return picture;
}

}  // namespace

StyleArchives::StyleArchives(fs::path data_dir, std::optional<std::string> version)
    : data_dir_(std::move(data_dir)), version_(std::move(version)) {}

PackArchive& StyleArchives::game_jar() {
  // Opened at the first call. If opening throws, the member stays empty and the next call tries
  // again.
  if (!game_jar_) {
    const fs::path jar = base_textures_jar(data_dir_, version_);
    try {
      game_jar_.emplace(open_pack_archive(jar));
    } catch (Error& e) {
      // A damaged game jar is mended by a repair of its version: the folder
      // the launcher keeps it in.
      if (e.kind() == ErrorKind::not_a_zip) e.with_version(text::path_text(jar.parent_path().filename()));
      // A bare throw passes on the caught object itself, with the version just added.
      throw;
    }
  }
  return *game_jar_;
}

PackArchive& StyleArchives::source_pack(const std::string& file) {
  auto at = packs_.find(file);
  if (at == packs_.end())
    at = packs_.emplace(file, PackArchive(open_pack_archive(studio_cache_dir(data_dir_) / (file + ".zip")))).first;
  return at->second;
}

fs::path studio_cache_dir(const fs::path& data_dir) { return files::cache_dir(data_dir) / "studio"; }

fs::path base_textures_jar(const fs::path& data_dir, const std::optional<std::string>& version) {
  // A version from an instance record names one folder; anything else
  // falls back like a missing jar.
  if (version && files::is_safe_id(*version)) {
    const fs::path jar = files::versions_dir(data_dir) / *version / (*version + ".jar");
    // The error code turns a failed check into a no, which leads to the fallback below.
    std::error_code ec;
    if (fs::is_regular_file(jar, ec)) return jar;
  }
  auto jars = installed_game_jars(data_dir);
  if (jars.empty()) throw Error(std::string(kNoGameJar));
  return std::move(jars.front());
}

std::string restyle_item_model(std::string_view model_json, bool small, bool low) {
  nlohmann::json model = record::parse_json(model_json);
  // A model without a display object, or without the two first-person entries, keeps its values
  // and is only written out again; the other views are not touched.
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

std::vector<StyleFile> render_style_textures(StyleArchives& archives, std::string_view slot, const Source& source) {
  const SlotTarget target = find_studio_thing(slot);
  std::vector<StyleFile> out;

  if (const auto* pack = std::get_if<PackSource>(&source.form)) {
    // Has to run before source_pack joins the pack's file name into a path.
    validate_source(source);
    for (auto& file : collect_thing_textures(archives.source_pack(pack->file), target.textures))
      out.push_back({std::move(file.path), std::move(file.bytes)});
    return out;
  }

  // std::get throws for a form other than OwnSource, so a new kind of source needs its own branch
  // above.
  const OwnLook look = own_look(std::get<OwnSource>(source.form));
  PackArchive& jar = archives.game_jar();
  for (auto& file : collect_thing_textures(jar, target.textures)) {
    // Every picture of an own look comes out as 8-bit RGBA, changed or not.
    if (file.path.ends_with(".png")) file.bytes = encode_png(own_picture(look, file.path, file.bytes));
    out.push_back({std::move(file.path), std::move(file.bytes)});
  }

  // Colour and clear concern pictures alone, so without small or low no model is added.
  if (look.words.small || look.words.low) {
    for (const auto& model : target.models) {
      // Models are read at the jar's root, without the prefix that textures go through; one that
      // is absent or unreadable is skipped.
      const auto bytes = read_pack_entry(jar.zip(), "assets/minecraft/" + model);
      if (!bytes) continue;
      out.push_back({model, restyle_item_model(*bytes, look.words.small, look.words.low)});
    }
  }
  return out;
}

std::vector<StyleFile> render_style_textures(const fs::path& data_dir, std::string_view slot, const Source& source,
                                             const std::optional<std::string>& version) {
  // These archives live for this call only, so a caller with several slots saves reopening them by
  // sharing one StyleArchives through the other overload.
  StyleArchives archives(data_dir, version);
  return render_style_textures(archives, slot, source);
}

}  // namespace tw::studio
