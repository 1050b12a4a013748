#include <algorithm>

#include "packs/kinds.hpp"

namespace tw::packs {
namespace {

// A zipped game folder, the kind of every archive no other kind claims,
// and the export's plain archive of the chosen game files. Its game files
// are in the one folder every entry shares, when there is one.
class ZipFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::zip; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    const std::vector<std::string> plain = plain_entry_names(archive.names());
    std::string root;
    if (!plain.empty()) {
      const auto slash = plain.front().find('/');
      if (slash != std::string::npos && slash > 0) {
        const std::string candidate = plain.front().substr(0, slash + 1);
        if (std::all_of(plain.begin(), plain.end(), [&](const std::string& m) { return m.starts_with(candidate); }))
          root = candidate;
      }
    }
    return Claim{std::move(root), std::nullopt};
  }
  std::optional<std::string_view> refusal_when_empty() const override {
    return "Nothing to import in this zip: no mods, packs, worlds or options.txt.";
  }

  bool exported() const override { return true; }
};

// A folder on this PC is imported as it is; no archive is one.
class FolderFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::folder; }
};

}  // namespace

const PackFormat& zip_format() {
  static const ZipFormat format;
  return format;
}

const PackFormat& folder_format() {
  static const FolderFormat format;
  return format;
}

}  // namespace tw::packs
