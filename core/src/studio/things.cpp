/*
 * Holds the table of things a style can be chosen for and resolves a slot name into textures,
 * preview regions and models. The small helpers at the top turn short names into full rows, and
 * build_table strings these together in display order. studio_things builds the table once and
 * shares it, while find_studio_thing either searches it by id or, for a "tex:" slot, makes up a
 * target from the name alone without consulting the table. Both kinds of slot give the same
 * SlotTarget, so a caller need not tell them apart.
 */
#include "studio/things.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"

namespace tw::studio {
namespace {

// Names in the table are written below "textures/", and the prefix is added here. Models and the
// preview do not pass through this helper, so they carry their full path.
ThingTexture tex(std::string path) { return {"textures/" + path, {}}; }
ThingTexture tex(std::string path, std::string alternative) {
  return {"textures/" + path, {"textures/" + alternative}};
}

// A tool's six tiers; netherite came after the older names.
std::vector<ThingTexture> tool_tiers(std::string_view tool) {
  // Current tier name, then the older one. For "sword" the golden tier gives
  // textures/item/golden_sword.png with textures/items/gold_sword.png as its alternative. Stone,
  // iron and diamond kept their names, so only the folder differs for them.
  constexpr std::pair<std::string_view, std::string_view> kTiers[] = {
      {"wooden", "wood"}, {"stone", "stone"}, {"iron", "iron"}, {"golden", "gold"}, {"diamond", "diamond"}};
  std::vector<ThingTexture> out;
  for (const auto& [tier, older] : kTiers)
    out.push_back(tex(fmt::format("item/{}_{}.png", tier, tool), fmt::format("items/{}_{}.png", older, tool)));
  out.push_back(tex(fmt::format("item/netherite_{}.png", tool)));
  return out;
}

// Leaves regions, models and preview empty. A row that needs them sets them through t.back()
// straight after its push_back, before the next row is added.
StudioThing row(std::string id, std::string label, std::string group, std::vector<std::string> looks,
                std::vector<ThingTexture> textures) {
  // The values are matched to StudioThing's fields by position, so a change to the order of the
  // fields there must be repeated here.
  return {std::move(id), std::move(label), std::move(group), std::move(looks), std::move(textures), {}, {}, {}};
}
StudioThing colour_row(std::string id, std::string label, std::string group, std::vector<ThingTexture> textures) {
  return row(std::move(id), std::move(label), std::move(group), {"colour"}, std::move(textures));
}

// The order of the calls is the order of the finished table. Ids must stay unique, because the
// lookup stops at the first match, and they must not start with "tex:", which is resolved before
// the table is searched.
std::vector<StudioThing> build_table() {
  std::vector<StudioThing> t;
  t.push_back(row("crystal", "End crystal", "PvP", {"colour", "clear"},
                  {tex("entity/end_crystal/end_crystal.png", "entity/endercrystal/endercrystal.png"),
                   tex("entity/end_crystal/end_crystal_beam.png", "entity/endercrystal/endercrystal_beam.png")}));
  // Fractions keep the regions right for packs with larger pictures. On a 64 by 32 texture the
  // first is the 8 by 8 square at (40, 8) and the second the one at (8, 8). They refer to the
  // crystal picture, the first in the list, not to the beam.
  t.back().regions = {{0.625f, 0.25f, 0.125f, 0.25f}, {0.125f, 0.25f, 0.125f, 0.25f}};
  // No alternatives: the block is newer than the rename of the "blocks" folder, so no older name
  // exists. The side has one picture for each charge level, 0 to 4, and all of them are listed so
  // the look holds while the anchor is charged.
  t.push_back(colour_row("anchor", "Respawn anchor", "PvP",
                         {tex("block/respawn_anchor_top.png"), tex("block/respawn_anchor_top_off.png"),
                          tex("block/respawn_anchor_bottom.png"), tex("block/respawn_anchor_side0.png"),
                          tex("block/respawn_anchor_side1.png"), tex("block/respawn_anchor_side2.png"),
                          tex("block/respawn_anchor_side3.png"), tex("block/respawn_anchor_side4.png")}));
  t.push_back(colour_row("glowstone", "Glowstone", "PvP", {tex("block/glowstone.png", "blocks/glowstone.png")}));
  t.push_back(colour_row("obsidian", "Obsidian", "PvP", {tex("block/obsidian.png", "blocks/obsidian.png")}));
  // Older names can differ in more than the folder, as here and with the golden apple or the
  // cobweb, so each pair is spelled out and not derived.
  t.push_back(colour_row("totem", "Totem", "PvP", {tex("item/totem_of_undying.png", "items/totem.png")}));
  t.push_back(colour_row("pearl", "Ender pearl", "PvP", {tex("item/ender_pearl.png", "items/ender_pearl.png")}));
  t.push_back(colour_row("gapple", "Golden apple", "PvP", {tex("item/golden_apple.png", "items/apple_golden.png")}));
  t.push_back(colour_row("wind_charge", "Wind charge", "PvP", {tex("item/wind_charge.png")}));
  // The liquid is a picture of its own, laid over the bottle, so it is listed beside the three
  // bottles.
  t.push_back(colour_row("potions", "Potions", "PvP",
                         {tex("item/potion.png", "items/potion_bottle_drinkable.png"),
                          tex("item/splash_potion.png", "items/potion_bottle_splash.png"),
                          tex("item/lingering_potion.png", "items/potion_bottle_lingering.png"),
                          tex("item/potion_overlay.png", "items/potion_overlay.png")}));
  t.push_back(colour_row("xp_bottle", "Bottle o' enchanting", "PvP",
                         {tex("item/experience_bottle.png", "items/experience_bottle.png")}));
  t.push_back(colour_row("cobweb", "Cobweb", "PvP", {tex("block/cobweb.png", "blocks/web.png")}));
  t.push_back(colour_row("tnt", "TNT", "PvP",
                         {tex("block/tnt_side.png", "blocks/tnt_side.png"), tex("block/tnt_top.png", "blocks/tnt_top.png"),
                          tex("block/tnt_bottom.png", "blocks/tnt_bottom.png")}));
  t.push_back(colour_row("sword", "Swords", "Weapons", tool_tiers("sword")));
  t.push_back(colour_row("axe", "Axes", "Weapons", tool_tiers("axe")));
  t.push_back(colour_row("mace", "Mace", "Weapons", {tex("item/mace.png")}));
  // Each tier has a second picture for the hand, which needs its own entry or the spear would
  // change in the inventory alone.
  t.push_back(colour_row("spear", "Spears", "Weapons",
                         {tex("item/iron_spear.png"), tex("item/iron_spear_in_hand.png"), tex("item/diamond_spear.png"),
                          tex("item/diamond_spear_in_hand.png"), tex("item/netherite_spear.png"),
                          tex("item/netherite_spear_in_hand.png")}));
  // The resting bow and its three drawing stages are separate pictures; leaving one out would make
  // the look flicker back while the bow is drawn.
  t.push_back(colour_row("bow", "Bow", "Weapons",
                         {tex("item/bow.png", "items/bow_standby.png"), tex("item/bow_pulling_0.png", "items/bow_pulling_0.png"),
                          tex("item/bow_pulling_1.png", "items/bow_pulling_1.png"),
                          tex("item/bow_pulling_2.png", "items/bow_pulling_2.png")}));
  t.push_back(colour_row("crossbow", "Crossbow", "Weapons",
                         {tex("item/crossbow_standby.png"), tex("item/crossbow_pulling_0.png"),
                          tex("item/crossbow_pulling_1.png"), tex("item/crossbow_pulling_2.png"),
                          tex("item/crossbow_arrow.png"), tex("item/crossbow_firework.png")}));
  t.push_back(colour_row("arrow", "Arrows", "Weapons",
                         {tex("item/arrow.png", "items/arrow.png"), tex("entity/projectiles/arrow.png", "entity/arrow.png")}));
  // The two folders name each other as alternatives, so both places are covered whichever of them
  // an archive uses. The plain shield without a pattern comes first because the preview region
  // below refers to the first texture.
  t.push_back(row("shield", "Shield", "Weapons", {"colour", "small", "low"},
                  {tex("entity/shield_base_nopattern.png", "entity/shield/shield_base_nopattern.png"),
                   tex("entity/shield_base.png", "entity/shield/shield_base.png"),
                   tex("entity/shield/shield_base_nopattern.png", "entity/shield_base_nopattern.png"),
                   tex("entity/shield/shield_base.png", "entity/shield_base.png")}));
  // On a 64 by 64 texture this is the rectangle 12 wide and 22 high at (1, 1).
  t.back().regions = {{0.015625f, 0.015625f, 0.1875f, 0.34375f}};
  // Raising the shield switches to the second model, so "small" and "low" need both to keep the
  // same size and height.
  t.back().models = {"models/item/shield.json", "models/item/shield_blocking.json"};
  // Has no textures and so offers no "colour"; its looks work on the models alone, which is why it
  // is the one row with a preview picture.
  t.push_back(row("held", "Items in hand", "Weapons", {"small", "low"}, {}));
  // These are the game's shared parent models, so a change reaches the items that inherit their
  // first-person display from them.
  t.back().models = {"models/item/generated.json", "models/item/handheld.json"};
  t.back().preview = "textures/item/diamond_sword.png";
  // First the eight item icons, then the worn layers. The worn ones appear twice, once under each
  // layout with the other as alternative: layer_1 pairs with "humanoid" and layer_2 with
  // "humanoid_leggings". Keep the two halves in step when a material is added.
  t.push_back(colour_row("armor", "Diamond and netherite armour", "Armour",
                         {tex("item/diamond_helmet.png", "items/diamond_helmet.png"),
                          tex("item/diamond_chestplate.png", "items/diamond_chestplate.png"),
                          tex("item/diamond_leggings.png", "items/diamond_leggings.png"),
                          tex("item/diamond_boots.png", "items/diamond_boots.png"), tex("item/netherite_helmet.png"),
                          tex("item/netherite_chestplate.png"), tex("item/netherite_leggings.png"),
                          tex("item/netherite_boots.png"),
                          tex("models/armor/diamond_layer_1.png", "entity/equipment/humanoid/diamond.png"),
                          tex("models/armor/diamond_layer_2.png", "entity/equipment/humanoid_leggings/diamond.png"),
                          tex("models/armor/netherite_layer_1.png", "entity/equipment/humanoid/netherite.png"),
                          tex("models/armor/netherite_layer_2.png", "entity/equipment/humanoid_leggings/netherite.png"),
                          tex("entity/equipment/humanoid/diamond.png", "models/armor/diamond_layer_1.png"),
                          tex("entity/equipment/humanoid_leggings/diamond.png", "models/armor/diamond_layer_2.png"),
                          tex("entity/equipment/humanoid/netherite.png", "models/armor/netherite_layer_1.png"),
                          tex("entity/equipment/humanoid_leggings/netherite.png", "models/armor/netherite_layer_2.png")}));
  // The icon has one place, but the worn wings are listed under both layouts, as with the armour.
  t.push_back(colour_row("elytra", "Elytra", "Armour",
                         {tex("item/elytra.png", "items/elytra.png"),
                          tex("entity/elytra.png", "entity/equipment/wings/elytra.png"),
                          tex("entity/equipment/wings/elytra.png", "entity/elytra.png")}));
  // Pickaxes sit with the armour on the page, not with the weapons.
  t.push_back(colour_row("pickaxe", "Pickaxes", "Armour", tool_tiers("pickaxe")));
  t.push_back(colour_row("deepslate", "Deepslate", "Blocks", {tex("block/deepslate.png"), tex("block/deepslate_top.png")}));
  t.push_back(colour_row("stone", "Stone", "Blocks", {tex("block/stone.png", "blocks/stone.png")}));
  t.push_back(colour_row("cobblestone", "Cobblestone", "Blocks", {tex("block/cobblestone.png", "blocks/cobblestone.png")}));
  t.push_back(colour_row("end_stone", "End stone", "Blocks", {tex("block/end_stone.png", "blocks/end_stone.png")}));
  t.push_back(colour_row("netherrack", "Netherrack", "Blocks", {tex("block/netherrack.png", "blocks/netherrack.png")}));
  t.push_back(colour_row("bedrock", "Bedrock", "Blocks", {tex("block/bedrock.png", "blocks/bedrock.png")}));
  t.push_back(colour_row("glass", "Glass", "Blocks", {tex("block/glass.png", "blocks/glass.png")}));
  t.push_back(colour_row("wool", "White wool", "Blocks", {tex("block/white_wool.png", "blocks/wool_colored_white.png")}));
  t.push_back(colour_row("snow", "Snow", "Blocks", {tex("block/snow.png", "blocks/snow.png")}));
  t.push_back(colour_row("ice", "Ice", "Blocks", {tex("block/ice.png", "blocks/ice.png")}));
  t.push_back(colour_row("sand", "Sand", "Blocks", {tex("block/sand.png", "blocks/sand.png")}));
  t.push_back(colour_row("dirt", "Dirt", "Blocks", {tex("block/dirt.png", "blocks/dirt.png")}));
  t.push_back(colour_row("planks", "Oak planks", "Blocks", {tex("block/oak_planks.png", "blocks/planks_oak.png")}));
  // Still and flowing water are separate pictures, as with lava below, and both are needed for one
  // even colour.
  t.push_back(colour_row("water", "Water", "Blocks",
                         {tex("block/water_still.png", "blocks/water_still.png"),
                          tex("block/water_flow.png", "blocks/water_flow.png")}));
  t.push_back(colour_row("lava", "Lava", "Blocks",
                         {tex("block/lava_still.png", "blocks/lava_still.png"),
                          tex("block/lava_flow.png", "blocks/lava_flow.png")}));
  // From here to the experience bar there are no alternatives: older layouts draw these from
  // shared sheets, so there is no single picture to point at.
  t.push_back(colour_row("crosshair", "Crosshair", "Screen", {tex("gui/sprites/hud/crosshair.png")}));
  t.push_back(colour_row("hotbar", "Hotbar", "Screen",
                         {tex("gui/sprites/hud/hotbar.png"), tex("gui/sprites/hud/hotbar_selection.png")}));
  t.push_back(colour_row("hearts", "Hearts", "Screen",
                         {tex("gui/sprites/hud/heart/full.png"), tex("gui/sprites/hud/heart/half.png"),
                          tex("gui/sprites/hud/heart/container.png"), tex("gui/sprites/hud/heart/full_blinking.png"),
                          tex("gui/sprites/hud/heart/half_blinking.png")}));
  t.push_back(colour_row("hunger", "Hunger", "Screen",
                         {tex("gui/sprites/hud/food_full.png"), tex("gui/sprites/hud/food_half.png"),
                          tex("gui/sprites/hud/food_empty.png")}));
  t.push_back(colour_row("xp_bar", "Experience bar", "Screen",
                         {tex("gui/sprites/hud/experience_bar_background.png"),
                          tex("gui/sprites/hud/experience_bar_progress.png")}));
  t.push_back(colour_row("inventory", "Inventory", "Screen", {tex("gui/container/inventory.png")}));
  // The armour and entity glints name each other, since layouts differ in which of the two they
  // hold. The item glint just has an older name.
  t.push_back(colour_row("glint", "Enchant glint", "Screen",
                         {tex("misc/enchanted_glint_item.png", "misc/enchanted_item_glint.png"),
                          tex("misc/enchanted_glint_armor.png", "misc/enchanted_glint_entity.png"),
                          tex("misc/enchanted_glint_entity.png", "misc/enchanted_glint_armor.png")}));
  // The flames are two pictures. With no models set, "low" can only act on these pictures, unlike
  // the shield's "low".
  t.push_back(row("fire", "Fire", "Effects", {"colour", "low"},
                  {tex("block/fire_0.png", "blocks/fire_layer_0.png"), tex("block/fire_1.png", "blocks/fire_layer_1.png")}));
  return t;
}

// Upper case, spaces, colons and backslashes all fail, so a name keeps to the form of the game's
// own resource paths.
bool texture_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '/';
}

// Leaves the text alone when the sought part is absent, so the caller can try both folder names
// without asking which one applies.
void replace_first(std::string& s, std::string_view from, std::string_view to) {
  if (const auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

// Built at the first call; C++ makes that initialisation happen once even with several threads.
// The reference stays valid, so callers may keep it.
const std::vector<StudioThing>& studio_things() {
  static const std::vector<StudioThing> table = build_table();
  return table;
}

SlotTarget find_studio_thing(std::string_view slot) {
  constexpr std::string_view kTexture = "tex:";
  if (slot.starts_with(kTexture)) {
    const std::string_view name = slot.substr(kTexture.size());
    // Dots and slashes are both allowed characters, so ".." needs its own test to keep the name
    // inside its folder. The ending can be tested on the whole slot because the name is its tail.
    bool ok = (name.starts_with("block/") || name.starts_with("item/")) && slot.ends_with(".png") &&
              name.find("..") == std::string_view::npos;
    for (const char c : name) ok = ok && texture_name_char(c);
    if (!ok) throw Error(fmt::format("not a block or item texture: {}", name));
    // "tex:block/stone.png" gives textures/block/stone.png with textures/blocks/stone.png as
    // alternative. Only folders are mapped, so a picture whose older file name differs is not
    // found this way, as the table's rows do.
    std::string older(name);
    replace_first(older, "block/", "blocks/");
    replace_first(older, "item/", "items/");
    return {{{"textures/" + std::string(name), {"textures/" + older}}}, {}, {}, {}};
  }
  // The parts are copied out, so a caller may change its target without touching the shared table.
  for (const auto& thing : studio_things())
    if (thing.id == slot) return {thing.textures, thing.regions, thing.models, thing.preview};
  throw Error(fmt::format("no style slot \"{}\"", slot));
}

}  // namespace tw::studio
