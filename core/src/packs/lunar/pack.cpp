#include "packs/kinds.hpp"
#include "packs/lunar/manifest.hpp"

namespace tw::packs {
namespace {

// A Lunar Client pack: its metadata.json names a game version. Only read:
// the launcher exports no Lunar pack.
class LunarFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::lunar; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    return claim_by_manifest(archive, formats::kLunarManifest, formats::claims_lunar_pack, formats::kLunarRoot);
  }
  formats::PackLook look(const PackArchive& archive, const Claim& claim) const override {
    return formats::look_at_lunar_pack(claim.manifest, archive.names());
  }
};

}  // namespace

const PackFormat& lunar_format() {
  static const LunarFormat format;
  return format;
}

}  // namespace tw::packs
