#include "formats/lunar.hpp"
#include "packs/kinds.hpp"

namespace tw::packs {
namespace {

// A Lunar Client pack: its metadata.json names a game version. Only read:
// the launcher exports no Lunar pack.
class LunarFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::lunar; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    if (!archive.has_entry(formats::kLunarManifest)) return std::nullopt;
    std::optional<std::string> text = archive.text(formats::kLunarManifest);
    if (!text || !formats::claims_lunar_pack(*text)) return std::nullopt;
    return Claim{std::string(formats::kLunarRoot), std::move(text)};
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
