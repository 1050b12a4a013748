#pragma once
// The player's style choices: for each slot at most one `Source`, one of the
// launcher's own looks or a cached resource pack, kept in `studio.json` in
// the data directory. Reading, checking, setting and clearing a choice, and
// what `studio_state` shows. Rendering and building the pack are elsewhere.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace tw::studio {

// kind "own": "plain" or look words, and an optional tint colour.
struct OwnSource {
  std::string look;
  std::optional<std::string> colour;
  bool operator==(const OwnSource&) const = default;
};
TW_RECORD(OwnSource, TW_REQ(look), TW_OPT(colour))

// kind "pack": a resource pack in the studio cache, named by its SHA-1.
struct PackSource {
  std::string project;
  std::string title;
  std::string file;
  bool operator==(const PackSource&) const = default;
};
TW_RECORD(PackSource, TW_REQ(project), TW_REQ(title), TW_REQ(file))

// Where one slot's look comes from. Its JSON form is an object tagged by
// `kind` ("own" or "pack"), which may stand anywhere in it; written with
// `kind` first.
struct Source {
  std::variant<OwnSource, PackSource> form;
  bool operator==(const Source&) const = default;
};

}  // namespace tw::studio

// The reader keeps the record messages ("missing field `look`", "duplicate
// field `x`", an unknown variant naming `own` and `pack`) without a position
// of its own; a reader with positions gives the end of the object.
template <>
struct tw::record::Codec<tw::studio::Source> {
  static void read(Parser& p, tw::studio::Source& out);
  static void write(Writer& w, const tw::studio::Source& v);
};

namespace tw::studio {

using Choices = std::map<std::string, Source>;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// Six hexadecimal digits, with or without one leading "#". Throws
// "not a colour: {}", or that over "invalid digit found in string".
Rgb parse_colour(std::string_view text);

// Throws "not a pack file name", `unknown look "{}"` or a colour's error.
void validate_source(const Source& source);

inline constexpr std::string_view kChoicesFile = "studio.json";

// The choices in `studio.json`; nothing at all (never an error) when the file
// is missing, unreadable, or holds anything that is not a map of sources.
Choices load_studio_choices(const std::filesystem::path& data_dir);

// Stores (or, without a source, clears) one slot's choice and returns the
// choices as written. The slot and source are checked before anything is
// touched; the file is replaced whole, also when nothing changed.
Choices set_studio_choice(const std::filesystem::path& data_dir, std::string_view slot,
                          const std::optional<Source>& source);

// One styleable thing as the page sees it.
struct StudioSlot {
  std::string id;
  std::string label;
  std::string group;
  std::vector<std::string> looks;
};
TW_RECORD(StudioSlot, TW_REQ(id), TW_REQ(label), TW_REQ(group), TW_REQ(looks))

struct StudioState {
  std::vector<StudioSlot> slots;
  Choices choices;
};
TW_RECORD(StudioState, TW_REQ(slots), TW_REQ(choices))

StudioState studio_slots(const std::filesystem::path& data_dir);

// The start page of the outside resource-pack website that the studio offers.
inline constexpr std::string_view kPackSiteUrl = "https://modrinth.com/resourcepacks";

}  // namespace tw::studio
