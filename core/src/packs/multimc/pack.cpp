/*
 * Recognises a zipped instance by its manifest, reads that manifest and the settings file beside
 * it for the look, and writes the same two files on export. The claim carries only the game root;
 * the look turns it back into the instance folder, so the two path helpers have to agree on the
 * layout.
 */
#include <fmt/format.h>

#include "packs/kinds.hpp"
#include "packs/multimc/manifest.hpp"

namespace tw::packs {
namespace {

// A zipped MultiMC or Prism instance: mmc-pack.json in its folder, at the
// top or one folder down, and the game files beside it.
class MultiMcFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::multimc; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    auto root = formats::mmc_game_root(plain_entry_names(archive.names()));
    if (!root) return std::nullopt;
    return Claim{std::move(*root), std::nullopt};
  }
  formats::PackLook look(const PackArchive& archive, const Claim& claim) const override {
    // The folder is put straight before the file names, so it has to be empty or end in "/".
    const std::string folder = formats::mmc_instance_folder(claim.root);
    return formats::look_at_mmc_instance(
        archive.manifest(fmt::format("{}{}", folder, formats::kMmcManifest), formats::kMmcManifest),
        archive.text(fmt::format("{}{}", folder, formats::kInstanceCfg)));
  }

  bool exported() const override { return true; }
  std::string game_files_root(std::string_view pack_name) const override {
    // For a pack named "Foo" the game files go under "Foo/.minecraft", beside the two files
    // write_manifest puts in "Foo/".
    return fmt::format("{}/.minecraft", pack_name);
  }
  void write_manifest(files::ZipWriter& zip, ExportManifest manifest) const override {
    zip.add(fmt::format("{}/{}", manifest.pack_name, formats::kMmcManifest),
            formats::write_mmc_pack(formats::mmc_pack_of(manifest.meta)));
    zip.add(fmt::format("{}/{}", manifest.pack_name, formats::kInstanceCfg),
            formats::write_instance_cfg({manifest.meta.name, manifest.meta.memory_mb}));
  }
};

}  // namespace

const PackFormat& multimc_format() {
  static const MultiMcFormat format;
  return format;
}

}  // namespace tw::packs
