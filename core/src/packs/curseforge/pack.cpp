/*
 * Recognises, looks at, imports and writes CurseForge packs, leaving the JSON itself to the
 * functions in formats. On import, read_for_import counts the files the unpacked manifest lists,
 * and finish later pairs that number with the names from modlist.html to tell the player what to
 * add by hand. The names are read only in finish, so the unpacked folder must still be there when
 * it runs.
 */
#include "packs/curseforge/pack.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "packs/curseforge/manifest.hpp"
#include "packs/kinds.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::packs {

namespace fs = std::filesystem;

namespace {

// The largest `modlist.html` read.
constexpr std::uint64_t kModlistMaxBytes = 16ull * 1024 * 1024;

// The pack's downloads, listed as skipped once the instance stands.
class CurseForgeImport final : public PackImport {
 public:
  CurseForgeImport(fs::path base, std::uint64_t downloads) : base_(std::move(base)), downloads_(downloads) {}
  void finish(ImportedInstance& made) const override {
    if (downloads_ == 0) return;
    const std::vector<std::string> names = read_modlist_html(base_, downloads_);
    const std::string reason =
        fmt::format("A CurseForge download: add it from {} or find it in Browse", kCurseForgeSite);
    // Stops at whichever ends first, since modlist.html may hold more links than the manifest
    // lists files: 5 names with 3 downloads give the first 3.
    for (std::size_t i = 0; i < names.size() && i < downloads_; ++i) made.skipped.emplace_back(names[i], reason);
  }

 private:
  fs::path base_;
  std::uint64_t downloads_;
};

// A CurseForge pack: a top-level manifest.json that says it is one (other
// archives carry files of that name too), the game files in "overrides/".
class CurseForgeFormat final : public PackFormat {
 public:
  formats::PackKind kind() const override { return formats::PackKind::curseforge; }

  std::optional<Claim> claim(const PackArchive& archive) const override {
    return claim_by_manifest(archive, formats::kCurseForgeManifest, formats::claims_curseforge_pack, formats::kCurseForgeRoot);
  }
  formats::PackLook look(const PackArchive&, const Claim& claim) const override {
    return formats::look_at_curseforge_pack(claim.manifest);
  }

  std::unique_ptr<PackImport> read_for_import(const fs::path& base) const override {
    // Only the number of files is kept. A manifest text that does not parse reads as having none,
    // and finish then adds nothing.
    const std::uint64_t downloads =
        formats::read_curseforge_manifest(read_unpacked_manifest(base / formats::kCurseForgeManifest)).files.size();
    return std::make_unique<CurseForgeImport>(base, downloads);
  }

  bool exported() const override { return true; }
  std::string game_files_root(std::string_view) const override { return "overrides"; }
  void write_manifest(files::ZipWriter& zip, ExportManifest manifest) const override {
    zip.add(formats::kCurseForgeManifest, formats::write_curseforge_manifest(formats::curseforge_manifest_of(
                                              manifest.meta, std::move(manifest.version))));
  }
};

}  // namespace

const PackFormat& curseforge_format() {
  // Built on the first call and kept until the program ends, so the reference stays valid for
  // callers that hold on to it.
  static const CurseForgeFormat format;
  return format;
}

std::vector<std::string> read_modlist_html(const fs::path& folder, std::uint64_t count) {
  std::string html;
  try {
    // An Error from the read, or bytes that are not UTF-8, leave the text empty, so the numbered
    // names below are used and the import does not fail over this list.
    html = platform::read_regular_file(folder / "modlist.html", kModlistMaxBytes);
    if (!text::is_valid_utf8(html)) html.clear();
  } catch (const Error&) {
    html.clear();
  }
  std::vector<std::string> names;
  constexpr std::string_view kOpen = "<a ";
  constexpr std::string_view kClose = "</a>";
  std::string_view rest = html;
  auto at = rest.find(kOpen);
  while (at != std::string_view::npos) {
    rest.remove_prefix(at + kOpen.size());
    // The next link is looked up before this one is parsed. The piece ends where that link starts,
    // so a link without its closing tag cannot take its neighbour's text, and each continue below
    // already has the next position. For the last link the position is npos, and substr takes all
    // that is left.
    at = rest.find(kOpen);
    const std::string_view piece = rest.substr(0, at);
    const auto gt = piece.find('>');
    if (gt == std::string_view::npos) continue;
    const std::string_view after = piece.substr(gt + 1);
    const auto close = after.find(kClose);
    if (close == std::string_view::npos) continue;
    const std::string_view name = text::trim(after.substr(0, close));
    if (!name.empty()) names.emplace_back(name);
  }
  if (names.empty()) {
    for (std::uint64_t n = 1; n <= count; ++n) names.push_back(fmt::format("CurseForge mod {}", n));
  }
  return names;
}

}  // namespace tw::packs
