/*
 * Claims an archive by the manifest at its top, carries that manifest's settings into an imported
 * instance, and writes the manifest on export. An import takes two steps: read_for_import parses
 * the unpacked manifest into an object that owns the result, and finish later applies it to the
 * instance's record.
 */
#include <utility>

#include "packs/kinds.hpp"
#include "packs/tarnwick/manifest.hpp"

namespace tw::packs {
namespace {

namespace fs = std::filesystem;

// The pack's settings, applied to the record once the instance stands;
// without pack values the record keeps its own.
class TarnwickImport final : public PackImport {
 public:
  explicit TarnwickImport(formats::TarnwickPack pack) : pack_(std::move(pack)) {}
  void finish(ImportedInstance& made) const override {
    instance::update_instance_meta(made.locks, made.data_dir, made.id, [&](instance::InstanceMeta& meta) {
      if (pack_.window_mode) meta.window_mode = *pack_.window_mode;
      if (pack_.tarnwick_client) meta.tarnwick_client = *pack_.tarnwick_client;
      // Assigned without a check, unlike the two fields above: a manifest with no preset clears
      // the one in the record.
      meta.graphics_preset = pack_.graphics_preset;
    });
    // Comes after the update, so if that throws, the settings are not listed as copied.
    made.copied.push_back("Tarnwick settings (window mode, client, graphics preset)");
  }

 private:
  formats::TarnwickPack pack_;
};

// The launcher's own pack: tarnwick-pack.json at its top, the game files
// beside it.
class TarnwickFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::tarnwick; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    if (!archive.has_entry(formats::kTarnwickManifest)) return std::nullopt;
    // The empty root puts the game files at the archive's top. No manifest text is carried, as
    // this rule goes by the entry's name alone and leaves the reading to `look`.
    return Claim{};
  }
  formats::PackLook look(const PackArchive& archive, const Claim&) const override {
    return formats::look_at_tarnwick_pack(archive.manifest(formats::kTarnwickManifest, formats::kTarnwickManifest));
  }

  std::unique_ptr<PackImport> read_for_import(const fs::path& base) const override {
    // An unreadable manifest arrives as empty text and gives a record with nothing set, so an
    // import object is still returned.
    return std::make_unique<TarnwickImport>(
        formats::read_tarnwick_pack(read_unpacked_manifest(base / formats::kTarnwickManifest)));
  }

  bool exported() const override { return true; }
  void write_manifest(files::ZipWriter& zip, ExportManifest manifest) const override {
    zip.add(formats::kTarnwickManifest,
            formats::write_tarnwick_pack(formats::tarnwick_pack_of(manifest.meta, std::move(manifest.version))));
  }
};

}  // namespace

const PackFormat& tarnwick_format() {
  static const TarnwickFormat format;
  return format;
}

}  // namespace tw::packs
