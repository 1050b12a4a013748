/*
 * Pins how the pack formats' small text files are read and written: three JSON manifests and the
 * line-based instance config. Each writer is held to its exact text, and that text goes back
 * through its reader, so a change on one side shows up on the other. The readers are also fed
 * damaged and hand-made input. They answer with missing values or empty lists instead of throwing,
 * so a caller has to test the optionals.
 */
#include "packs/curseforge/manifest.hpp"
#include "packs/multimc/manifest.hpp"
#include "packs/tarnwick/manifest.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tw::formats {
namespace {

TEST(PackManifests, TarnwickPackReadsEachKeyOnlyWhenItHasItsType) {
  // The unknown key "extra" is passed over, even with a nested value.
  const TarnwickPack full = read_tarnwick_pack(R"({"fabric_loader": "0.16.9", "format": 1,
      "graphics_preset": "low", "memory_mb": 6144, "minecraft": "1.21.1", "name": "Mine",
      "tarnwick_client": false, "version": "2.1", "window_mode": "borderless", "extra": {"x": [1]}})");
  EXPECT_EQ(full.fabric_loader, std::optional<std::string>("0.16.9"));
  EXPECT_EQ(full.graphics_preset, std::optional<std::string>("low"));
  EXPECT_EQ(full.memory_mb, 6144u);
  EXPECT_EQ(full.name, std::optional<std::string>("Mine"));
  // An explicit false must stay apart from a missing key, so the optional itself is compared and
  // not its truth.
  EXPECT_EQ(full.tarnwick_client, std::optional<bool>(false));
  EXPECT_EQ(full.window_mode, std::optional<std::string>("borderless"));

  // A pack made by hand: wrong types read as missing, and nothing fails.
  const TarnwickPack odd = read_tarnwick_pack(
      R"({"name": 7, "minecraft": null, "tarnwick_client": "yes", "window_mode": ["x"], "memory_mb": -1,
          "graphics_preset": 3, "format": "one"})");
  EXPECT_EQ(odd.name, std::nullopt);
  EXPECT_EQ(odd.minecraft, std::nullopt);
  EXPECT_EQ(odd.tarnwick_client, std::nullopt);
  EXPECT_EQ(odd.window_mode, std::nullopt);
  EXPECT_EQ(odd.graphics_preset, std::nullopt);
  // The memory size is a plain number with no missing state: 0 stands for unset, and -1 must
  // become 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ(odd.memory_mb, 0u);

  // Not JSON, not UTF-8, or not an object: nothing at all.
  for (const std::string text : {"", "{", R"({"name": "a",})", "[\"a\"]", "\"name\"", "{\"name\": \"\xff\"}"}) {
    // The trailing comma counts as broken JSON, and the lone 0xff byte spoils the whole document,
    // not just the name that holds it.
    const TarnwickPack none = read_tarnwick_pack(text);
    EXPECT_EQ(none.name, std::nullopt) << text;
    EXPECT_EQ(none.window_mode, std::nullopt) << text;
  }
}

TEST(PackManifests, TarnwickPackWrittenAndReadBack) {
  TarnwickPack pack;
  pack.fabric_loader = "0.16.9";
  pack.memory_mb = 4096;
  pack.minecraft = "1.21.1";
  pack.name = "Über \"Pack\"";
  pack.tarnwick_client = true;
  pack.version = "1.0.0";
  pack.window_mode = "windowed";
  const std::string text = write_tarnwick_pack(pack);
  // Keys come out in byte order with two-space indents. The unset preset is written as null
  // instead of being left out, and "format" is 1 though the test gave the struct no format.
  EXPECT_EQ(text, R"({
  "fabric_loader": "0.16.9",
  "format": 1,
  "graphics_preset": null,
  "memory_mb": 4096,
  "minecraft": "1.21.1",
  "name": "Über \"Pack\"",
  "tarnwick_client": true,
  "version": "1.0.0",
  "window_mode": "windowed"
})");
  const TarnwickPack back = read_tarnwick_pack(text);
  EXPECT_EQ(back.name, pack.name);
  EXPECT_EQ(back.graphics_preset, std::nullopt);
  EXPECT_EQ(back.tarnwick_client, pack.tarnwick_client);
  // The null preset reads back as unset, so a second write gives the same bytes.
  EXPECT_EQ(write_tarnwick_pack(back), text);
}

TEST(PackManifests, MmcPackComponentsAsPrismWritesThem) {
  // As Prism Launcher 8 writes it, with its cached fields.
  const MmcPack pack = read_mmc_pack(R"({
    "components": [
        {"cachedName": "Minecraft", "cachedRequires": [{"suggests": "1.20.4", "uid": "org.lwjgl3"}],
         "cachedVersion": "1.20.4", "important": true, "uid": "net.minecraft", "version": "1.20.4"},
        {"cachedName": "Fabric Loader", "cachedVolatile": true, "dependencyOnly": false,
         "uid": "net.fabricmc.fabric-loader", "version": "0.15.7"}
    ],
    "formatVersion": 1
})");
  // The lookup goes by uid; cachedName and the other extra fields have no say.
  EXPECT_EQ(component_version(pack, "net.minecraft"), std::optional<std::string>("1.20.4"));
  EXPECT_EQ(component_version(pack, "net.fabricmc.fabric-loader"), std::optional<std::string>("0.15.7"));
  EXPECT_EQ(component_version(pack, "net.minecraftforge"), std::nullopt);
}

TEST(PackManifests, MmcPackOddComponents) {
  const MmcPack pack = read_mmc_pack(
      R"({"components": [3, {"uid": "net.minecraftforge"}, {"uid": "net.minecraftforge", "version": "47"},
                         {"uid": "x", "version": 3}, {"uid": 5, "version": "5"}]})");
  EXPECT_EQ(component_version(pack, "net.minecraftforge"), std::nullopt);  // the first match decides
  // A version that is a number reads as missing, even though the uid matches.
  EXPECT_EQ(component_version(pack, "x"), std::nullopt);
  EXPECT_EQ(component_version(pack, "absent"), std::nullopt);
  for (const char* text : {R"({"components": {"uid": "net.minecraft"}})", R"([{"uid": "net.minecraft"}])", "{"}) {
    // The components must be a list inside an object; an object in the list's place or a bare list
    // gives an empty pack.
    EXPECT_TRUE(read_mmc_pack(text).components.empty()) << text;
  }
}

TEST(PackManifests, MmcPackWrittenWithImportantOnlyWhereSet) {
  MmcPack pack;
  // The first field is the important flag. Where it is unset its key is left out of the text,
  // unlike the null that the Tarnwick writer puts for an unset preset.
  pack.components = {{true, "net.minecraft", "1.21.1"}, {std::nullopt, "net.fabricmc.fabric-loader", "0.16.9"}};
  const std::string text = write_mmc_pack(pack);
  EXPECT_EQ(text, R"({
  "components": [
    {
      "important": true,
      "uid": "net.minecraft",
      "version": "1.21.1"
    },
    {
      "uid": "net.fabricmc.fabric-loader",
      "version": "0.16.9"
    }
  ],
  "formatVersion": 1
})");
  EXPECT_EQ(component_version(read_mmc_pack(text), "net.fabricmc.fabric-loader"), std::optional<std::string>("0.16.9"));
}

TEST(PackManifests, CurseForgeManifestWrittenAndReadBack) {
  CurseForgeManifest manifest;
  manifest.manifest_type = "minecraftModpack";
  manifest.manifest_version = 1;
  manifest.minecraft = CurseForgeGame{{{"fabric-0.16.9", true}}, "1.21.1"};
  manifest.name = "Mine";
  manifest.overrides = "overrides";
  manifest.version = "1.0.0";
  const std::string text = write_curseforge_manifest(manifest);
  // The author and the file list were not set, yet their keys are written, as an empty string and
  // an empty list.
  EXPECT_EQ(text, R"({
  "author": "",
  "files": [],
  "manifestType": "minecraftModpack",
  "manifestVersion": 1,
  "minecraft": {
    "modLoaders": [
      {
        "id": "fabric-0.16.9",
        "primary": true
      }
    ],
    "version": "1.21.1"
  },
  "name": "Mine",
  "overrides": "overrides",
  "version": "1.0.0"
})");
  const CurseForgeManifest back = read_curseforge_manifest(text);
  EXPECT_EQ(back.name, std::optional<std::string>("Mine"));
  // Stops here if the optional is empty, since the next lines dereference it.
  ASSERT_TRUE(back.minecraft);
  EXPECT_EQ(back.minecraft->version, std::optional<std::string>("1.21.1"));
  ASSERT_EQ(back.minecraft->mod_loaders.size(), 1u);
  EXPECT_EQ(back.minecraft->mod_loaders[0].id, std::optional<std::string>("fabric-0.16.9"));
  EXPECT_TRUE(back.files.empty());
  for (const std::string bad : {"", "{", "[1]", "{\"name\": \"\xff\"}"}) {
    EXPECT_EQ(read_curseforge_manifest(bad).name, std::nullopt) << bad;
    EXPECT_EQ(read_curseforge_instance(bad).name, std::nullopt) << bad;
  }
}

TEST(PackManifests, InstanceCfgNameLine) {
  // The first line starting with name= decides. Its line end, CR LF here, is cut off, but the
  // spaces around the value stay.
  EXPECT_EQ(instance_cfg_name("a=1\r\nname=  Spaced \r\nname=second"), std::optional<std::string>("  Spaced "));
  EXPECT_EQ(instance_cfg_name("name="), std::optional<std::string>(""));
  // The key has to match up to the equals sign: "names=x" is another key.
  EXPECT_EQ(instance_cfg_name("names=x\nnone"), std::nullopt);
  EXPECT_EQ(instance_cfg_name("[General]\nname=Last\r"), std::optional<std::string>("Last\r"));  // no line end follows
  // The name holds a line break, a control byte and U+0085, written as the bytes c2 85. The writer
  // drops them, so the text after the break joins the first line and cannot start a second name=
  // line.
  const std::string written = write_instance_cfg({"Line\r\nname=Evil\x01\xc2\x85", 2048});
  EXPECT_EQ(written, "InstanceType=OneSix\nname=Linename=Evil\nOverrideMemory=true\nMaxMemAlloc=2048\n");
  EXPECT_EQ(instance_cfg_name(written), std::optional<std::string>("Linename=Evil"));
}

}  // namespace
}  // namespace tw::formats
