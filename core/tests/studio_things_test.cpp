/*
 * Pins the table of things that can be styled and the lookup that turns a slot name into its
 * textures, regions, models and preview. Table tests walk studio_things() for order, contents and
 * rules that hold across rows. Lookup tests call find_studio_thing with row ids and with "tex:"
 * slots, which name a single texture directly, and check the exact error text for names that fit
 * neither form.
 */
#include "studio/things.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/errors.hpp"

namespace tw::studio {
namespace {

using test::error_of;

// Comparing whole vectors makes a moved, repeated, added or dropped row fail, not just a wrong
// count.
TEST(StudioThings, FortySevenIdsInTableOrder) {
  const std::vector<std::string> expected = {
      "crystal",  "anchor",    "glowstone", "obsidian",  "totem",      "pearl",     "gapple",      "wind_charge",
      "potions",  "xp_bottle", "cobweb",    "tnt",       "sword",      "axe",       "mace",        "spear",
      "bow",      "crossbow",  "arrow",     "shield",    "held",       "armor",     "elytra",      "pickaxe",
      "deepslate", "stone",    "cobblestone", "end_stone", "netherrack", "bedrock", "glass",       "wool",
      "snow",     "ice",       "sand",      "dirt",      "planks",     "water",     "lava",        "crosshair",
      "hotbar",   "hearts",    "hunger",    "xp_bar",    "inventory",  "glint",     "fire"};
  std::vector<std::string> ids;
  for (const auto& t : studio_things()) ids.push_back(t.id);
  EXPECT_EQ(ids, expected);
}

TEST(StudioThings, RowsCarryTheirGroupsLooksAndParts) {
  // Returns a reference into the table, so studio_things() must hand out storage that outlives the
  // loop. An unknown id throws, which fails the test instead of running off the end without a
  // return value.
  auto row = [](const std::string& id) -> const StudioThing& {
    for (const auto& t : studio_things())
      if (t.id == id) return t;
    throw std::runtime_error("no row " + id);
  };
  EXPECT_EQ(row("pickaxe").group, "Armour");
  EXPECT_EQ(row("pickaxe").label, "Pickaxes");
  EXPECT_EQ(row("xp_bottle").label, "Bottle o' enchanting");
  EXPECT_EQ(row("crystal").looks, (std::vector<std::string>{"colour", "clear"}));
  EXPECT_EQ(row("shield").looks, (std::vector<std::string>{"colour", "small", "low"}));
  EXPECT_EQ(row("held").looks, (std::vector<std::string>{"small", "low"}));
  EXPECT_EQ(row("fire").looks, (std::vector<std::string>{"colour", "low"}));
  EXPECT_EQ(row("fire").group, "Effects");
  EXPECT_EQ(row("armor").textures.size(), 16u);
  EXPECT_EQ(row("anchor").textures.size(), 8u);

  // Gathers every group in use, so a new or misspelt group name fails the comparison at the end.
  std::set<std::string> groups;
  for (const auto& t : studio_things()) {
    groups.insert(t.group);
    for (const auto& tex : t.textures) {
      EXPECT_TRUE(tex.path.starts_with("textures/") && tex.path.ends_with(".png")) << tex.path;
      EXPECT_LE(tex.alternatives.size(), 1u) << tex.path;
    }
    // Each of these equalities works in both directions. For "crystal" the right side is false, so
    // regions must not be empty; for "pearl" it is true, so they must be. The models and preview
    // checks follow the same pattern.
    EXPECT_EQ(t.regions.empty(), t.id != "crystal" && t.id != "shield") << t.id;
    EXPECT_EQ(t.models.empty(), t.id != "shield" && t.id != "held") << t.id;
    EXPECT_EQ(t.preview.has_value(), t.id == "held") << t.id;
  }
  EXPECT_EQ(groups, (std::set<std::string>{"PvP", "Weapons", "Armour", "Blocks", "Screen", "Effects"}));
}

TEST(FindStudioThing, ResolvesRowsExactly) {
  const SlotTarget crystal = find_studio_thing("crystal");
  ASSERT_EQ(crystal.textures.size(), 2u);
  EXPECT_EQ(crystal.textures[0].path, "textures/entity/end_crystal/end_crystal.png");
  EXPECT_EQ(crystal.textures[0].alternatives,
            (std::vector<std::string>{"textures/entity/endercrystal/endercrystal.png"}));
  ASSERT_EQ(crystal.regions.size(), 2u);
  // The order of regions counts: the one starting at 5/8 comes before the one starting at 1/8.
  EXPECT_FLOAT_EQ(crystal.regions[0].left, 0.625f);
  EXPECT_FLOAT_EQ(crystal.regions[1].left, 0.125f);

  const SlotTarget held = find_studio_thing("held");
  EXPECT_TRUE(held.textures.empty());
  EXPECT_EQ(held.models, (std::vector<std::string>{"models/item/generated.json", "models/item/handheld.json"}));
  // An absent preview would fail here too, since an empty optional never equals a string.
  EXPECT_EQ(held.preview, "textures/item/diamond_sword.png");

  const SlotTarget shield = find_studio_thing("shield");
  ASSERT_EQ(shield.regions.size(), 1u);
  EXPECT_FLOAT_EQ(shield.regions[0].height, 0.34375f);
  EXPECT_EQ(shield.models, (std::vector<std::string>{"models/item/shield.json", "models/item/shield_blocking.json"}));

  // Near misses show that lookup neither trims nor folds case, and that "tex" without its colon is
  // no texture slot. The error quotes the slot exactly as given.
  for (const char* slot : {"Crystal", "", "CRYSTAL", "crystal ", "tex", "pickaxe/"})
    EXPECT_EQ(error_of([&] { find_studio_thing(slot); }), fmt::format("no style slot \"{}\"", slot)) << slot;
}

TEST(FindStudioThing, TextureSlots) {
  struct Good {
    const char* slot;
    const char* path;
    const char* alternative;
  };
  // The path is "textures/" plus whatever follows "tex:". The alternative turns "block/" into
  // "blocks/" and "item/" into "items/", and both replacements run on the same path whichever
  // folder it starts with.
  const Good good[] = {
      {"tex:block/glowstone.png", "textures/block/glowstone.png", "textures/blocks/glowstone.png"},
      {"tex:item/ender_pearl.png", "textures/item/ender_pearl.png", "textures/items/ender_pearl.png"},
      // Each replacement takes only its first occurrence.
      {"tex:item/block/x.png", "textures/item/block/x.png", "textures/items/blocks/x.png"},
      {"tex:block/item/block/item/a_1.png", "textures/block/item/block/item/a_1.png",
       "textures/blocks/items/block/item/a_1.png"},
  };
  for (const auto& g : good) {
    // Adds the slot to every failure message in this pass, as the checks below do not print it
    // themselves.
    SCOPED_TRACE(g.slot);
    const SlotTarget t = find_studio_thing(g.slot);
    ASSERT_EQ(t.textures.size(), 1u);
    EXPECT_EQ(t.textures[0].path, g.path);
    EXPECT_EQ(t.textures[0].alternatives, (std::vector<std::string>{g.alternative}));
    EXPECT_TRUE(t.regions.empty());
    EXPECT_TRUE(t.models.empty());
    EXPECT_FALSE(t.preview);
  }
  // Names must start with block/ or item/ and end in lower-case .png. Between those, capitals,
  // hyphens, spaces, extra dots, backslashes and non-ASCII bytes are refused, which also keeps
  // ".." out of the path. Digits, underscores and subfolders pass, as the rows above show.
  for (const char* name : {"block/Stone.png", "block/a-b.png", "block/a b.png", "block/../item/x.png", "item/a..png",
                           "entity/chest.png", "gui/icons.png", "block/stone.PNG", "block/stone.jpg", "block/stone",
                           "", "blocks/stone.png", "Block/stone.png", "block/st\xc3\xb6ne.png", "block\\stone.png"}) {
    // The message repeats the name without its "tex:" prefix.
    EXPECT_EQ(error_of([&] { find_studio_thing(std::string("tex:") + name); }),
              std::string("not a block or item texture: ") + name)
        << name;
  }
}

}  // namespace
}  // namespace tw::studio
