#include "packs/mrpack/pack.hpp"

#include <utility>

#include "packs/kinds.hpp"
#include "packs/mrpack/export.hpp"
#include "packs/mrpack/install.hpp"
#include "packs/mrpack/look.hpp"

namespace tw::packs {
namespace {

// The pack held open from the strict read of its index to its install.
class MrpackCreation final : public PackCreation {
 public:
  explicit MrpackCreation(mrpack::OpenedPack pack)
      : pack_(std::move(pack)), minecraft_(mrpack::pack_minecraft(pack_.index())) {}

  const std::string& minecraft() const override { return minecraft_; }
  asio::awaitable<std::vector<std::string>> install(const std::filesystem::path& folder,
                                                    const instance::InstanceSpec& spec, instance::InstanceMeta& meta,
                                                    http::HttpClient client, const modrinth::Catalogue& catalogue,
                                                    asio::thread_pool& pool,
                                                    report::JobProgress& progress) const override {
    return mrpack::install_pack(pack_, folder, spec, meta, std::move(client), catalogue, pool, progress);
  }

 private:
  mrpack::OpenedPack pack_;
  std::string minecraft_;
};

// Its index at the top makes an archive a Modrinth pack, whatever else it
// carries; its game files are in "overrides/".
class MrpackFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::mrpack; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    if (!archive.has_entry(mrpack::kIndexName)) return std::nullopt;
    return Claim{std::string(mrpack::kOverrides), std::nullopt};
  }
  formats::PackLook look(const PackArchive& archive, const Claim&) const override {
    return mrpack::look_at_index(archive.manifest(mrpack::kIndexName, mrpack::kIndexName));
  }

  // Its mods are listed in its index and downloaded from there, which only
  // the creation from a Modrinth pack does; copying its overrides alone
  // would end well with none of them.
  std::optional<std::string_view> import_refusal() const override { return kModrinthPackRefusal; }

  // Its index is read strictly, and a pack that names no game version or
  // needs more than Fabric is refused here, before any folder is made.
  std::unique_ptr<PackCreation> open_for_creation(const std::filesystem::path& file) const override {
    return std::make_unique<MrpackCreation>(mrpack::OpenedPack::open(file));
  }

  bool exported() const override { return true; }
  std::string game_files_root(std::string_view) const override { return "overrides"; }
  bool links_content() const override { return true; }
  asio::awaitable<mrpack::KnownFiles> look_up_content(modrinth::Catalogue catalogue,
                                                      std::vector<std::string> sha1s) const override {
    return mrpack::link_by_hashes(std::move(catalogue), std::move(sha1s));
  }
  std::optional<mrpack::PackFile> link(const mrpack::KnownFiles& known, const std::string& rel,
                                       std::string_view folder, const std::string& sha1) const override {
    const modrinth::VersionFile* file = mrpack::linked_file(known, sha1);
    if (file == nullptr) return std::nullopt;
    return mrpack::linked_entry(rel, folder, sha1, *file);
  }
  void write_manifest(files::ZipWriter& zip, ExportManifest manifest) const override {
    const mrpack::Index index = mrpack::export_index(manifest.meta, std::move(manifest.linked),
                                                     std::move(manifest.summary), std::move(manifest.version));
    zip.add(mrpack::kIndexName, mrpack::write_index(index));
  }
};

}  // namespace

const PackFormat& mrpack_format() {
  static const MrpackFormat format;
  return format;
}

}  // namespace tw::packs
