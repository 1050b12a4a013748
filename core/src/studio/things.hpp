#pragma once
// The styles studio's built-in table of styleable things (the End crystal,
// swords, some blocks, the hearts on the screen, ...) and the resolution of a
// slot, a thing's id or a "tex:" texture slot, into what stands behind it.
// Pure data: nothing here opens a jar or a pack.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::studio {

// One texture of a thing: its place below `assets/minecraft/` in the game's
// current layout, and the places older layouts (or other packs) keep the same
// picture, in order of preference.
struct ThingTexture {
  std::string path;
  std::vector<std::string> alternatives;
};

// A rectangle of a thing's first texture, each figure a fraction of the
// texture's width (left, width) or height (top, height).
struct PreviewRegion {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};

struct StudioThing {
  std::string id;
  std::string label;
  std::string group;
  std::vector<std::string> looks;  // what the page offers: "colour", "clear", "small", "low"
  std::vector<ThingTexture> textures;
  std::vector<PreviewRegion> regions;
  std::vector<std::string> models;     // item models whose first-person display "small"/"low" change
  std::optional<std::string> preview;  // shown when the thing renders no texture of its own
};

// What a slot stands for; its own copy of the row's parts.
struct SlotTarget {
  std::vector<ThingTexture> textures;
  std::vector<PreviewRegion> regions;
  std::vector<std::string> models;
  std::optional<std::string> preview;
};

// The 47 things in their fixed order; constant for the life of the process.
const std::vector<StudioThing>& studio_things();

// Resolves a thing's id (exact, case-sensitive) or a texture slot ("tex:"
// followed by a block/... or item/... texture ending ".png", in lower-case
// ASCII letters, digits, "_", "." and "/", without ".."). Throws tw::Error
// "not a block or item texture: {}" for a bad texture slot and
// `no style slot "{}"` for anything else.
SlotTarget find_studio_thing(std::string_view slot);

}  // namespace tw::studio
