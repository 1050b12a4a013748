/*
 * Gives the pack formats bounded access to manifests, inside an archive or unpacked on disk,
 * supplies the defaults for what a format does not override, and maps a kind to its object. In an
 * archive a name is first resolved to a position and the entry is then read by that position. Read
 * failures come back as nothing or as empty text, while a manifest found to be oversized throws
 * before its content is read.
 */
#include "packs/pack_format.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "packs/kinds.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::packs {

namespace fs = std::filesystem;
using formats::PackKind;

std::string manifest_too_large(std::string_view name) {
  // The shift by 20 turns bytes into MiB: 67108864 >> 20 gives 64.
  return fmt::format("{} is larger than {} MiB, far more than any real one, so it was not read.", name,
                     kManifestMaxBytes >> 20);
}

bool PackArchive::has_entry(std::string_view name) const {
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return n == name; });
}

std::optional<std::uint64_t> PackArchive::find(std::string_view name) const {
  // By the names the rules decided on: "Pack\mmc-pack.json" is the manifest
  // that made the archive a kind, whatever its stored spelling.
  const auto at = std::find(names_.begin(), names_.end(), name);
  if (at == names_.end()) return std::nullopt;
  // The offset in names_ serves as the zip's entry index, so the list must match the archive entry
  // for entry. Of duplicate names the first one wins.
  return static_cast<std::uint64_t>(at - names_.begin());
}

std::optional<std::string> PackArchive::text(std::string_view name) const {
  const auto index = find(name);
  if (!index) return std::nullopt;
  auto counted = reads_.find(name);
  if (counted == reads_.end()) counted = reads_.emplace(std::string(name), 0).first;
  // Counted before the attempt, so a read that throws or yields invalid UTF-8 counts too, while a
  // missing entry does not.
  ++counted->second;
  try {
    std::string text = zip_.read(*index, kManifestMaxBytes);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> PackArchive::manifest(std::string_view name, std::string_view shown) const {
  const auto index = find(name);
  if (!index) return std::nullopt;
  std::uint64_t size = 0;
  try {
    size = zip_.declared_size(*index);
  } catch (const Error&) {
    return std::nullopt;  // without a size it cannot be read either
  }
  // `text` catches Error and answers with nothing, so the size is judged here, outside any try
  // block, for the refusal to reach the caller. Exactly 64 MiB still passes.
  if (size > kManifestMaxBytes) throw Error(manifest_too_large(shown));
  return text(name);
}

std::uint64_t PackArchive::reads(std::string_view name) const {
  const auto counted = reads_.find(name);
  return counted == reads_.end() ? 0 : counted->second;
}

std::string read_unpacked_manifest(const fs::path& file) {
  std::uint64_t size = 0;
  try {
    size = platform::stat_following_links(file).size;
  } catch (const Error&) {
    return {};
  }
  // Thrown between the two try blocks so that neither catch swallows it. The read below is given
  // the limit again, as the file may have grown since its size was taken.
  if (size > kManifestMaxBytes) throw Error(manifest_too_large(text::path_text(file.filename())));
  try {
    return platform::read_regular_file(file, kManifestMaxBytes);
  } catch (const Error&) {
    return {};
  }
}

std::vector<std::string> plain_entry_names(const std::vector<std::string>& names) {
  auto plain = [](const std::string& name) {
    const files::NameParts split = files::split_archive_name(name);
    // A ".." part rules a name out wherever it stands: "mods/../x" is dropped, "mods/a.jar" stays.
    // The names kept are unchanged and in order, but their positions no longer match the
    // archive's, so they cannot serve as entry indexes.
    if (split.parts.empty() || split.rooted || split.drive || split.control) return false;
    return std::none_of(split.parts.begin(), split.parts.end(), [](const std::string& p) { return p == ".."; });
  };
  std::vector<std::string> out;
  std::copy_if(names.begin(), names.end(), std::back_inserter(out), plain);
  return out;
}

std::optional<Claim> claim_by_manifest(const PackArchive& archive, std::string_view manifest,
                                       bool (*claims)(std::string_view), std::string_view root) {
  if (!archive.has_entry(manifest)) return std::nullopt;
  std::optional<std::string> text = archive.text(manifest);
  // `claims` is asked only about text that was read, so an unreadable or non-UTF-8 manifest rules
  // the kind out instead of failing.
  if (!text || !claims(*text)) return std::nullopt;
  return Claim{std::string(root), std::move(text)};
}

// What a kind that does not say otherwise does: claims no archive, tells
// nothing, adds nothing to an import, makes no new instance and is not
// exported.
std::optional<Claim> PackFormat::claim(const PackArchive&) const { return std::nullopt; }
formats::PackLook PackFormat::look(const PackArchive&, const Claim&) const { return {}; }
std::optional<std::string_view> PackFormat::refusal_when_empty() const { return std::nullopt; }
std::optional<std::string_view> PackFormat::import_refusal() const { return std::nullopt; }
std::unique_ptr<PackImport> PackFormat::read_for_import(const fs::path&) const { return nullptr; }
std::unique_ptr<PackCreation> PackFormat::open_for_creation(const fs::path&) const { return nullptr; }
bool PackFormat::exported() const { return false; }
std::string PackFormat::game_files_root(std::string_view) const { return {}; }
bool PackFormat::links_content() const { return false; }
asio::awaitable<mrpack::KnownFiles> PackFormat::look_up_content(modrinth::Catalogue, std::vector<std::string>) const {
  co_return mrpack::KnownFiles{};
}
std::optional<mrpack::PackFile> PackFormat::link(const mrpack::KnownFiles&, const std::string&, std::string_view,
                                                 const std::string&) const {
  return std::nullopt;
}
void PackFormat::write_manifest(files::ZipWriter&, ExportManifest) const {}

const PackFormat& pack_format(PackKind kind) {
  // The order carries no meaning here, as each object is matched by its own kind();
  // kDetectionOrder sets the order archives are tried in. A new kind needs both the array size and
  // an entry: a size raised alone leaves a null pointer that the loop would dereference.
  static const std::array<const PackFormat*, 7> table = {&folder_format(),     &mrpack_format(),  &lunar_format(),
                                                         &tarnwick_format(),   &curseforge_format(),
                                                         &multimc_format(),    &zip_format()};
  for (const PackFormat* format : table)
    if (format->kind() == kind) return *format;
  return folder_format();  // every kind has its object (tested)
}

}  // namespace tw::packs
