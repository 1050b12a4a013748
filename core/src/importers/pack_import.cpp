/*
 * Unpacks a whole pack into a folder and reads a mod jar's Fabric metadata. The writing is left to
 * packs::unpack; the rule handed to it here turns each stored name into the parts of its landing
 * place, or answers none for an entry to pass over.
 */
#include "importers/pack_import.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "content/mod_json.hpp"
#include "files/zip_reader.hpp"
#include "packs/unpack.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

// The parts an entry lands at, or none when its name is unsafe.
std::optional<std::vector<std::string>> landing_parts(std::string_view stored) {
  const files::NameParts split = files::split_archive_name(stored);
  if (split.control || split.rooted || split.drive) return std::nullopt;
  // ".." is resolved on the name's parts, not on the disk, so a link there cannot change where it
  // leads.
  std::vector<std::string> parts;
  for (const auto& part : split.parts) {
    if (part == ".") continue;
    if (part == "..") {
      // In "a/../../b" the first ".." takes "a" away and the second finds nothing left, so the
      // entry is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Every entry with a safe name, folders included, where its name says.
class WholePack final : public packs::UnpackRule {
 public:
  std::optional<packs::Landing> land(const files::ZipReader& zip, std::uint64_t index, std::size_t) override {
    if (zip.name_has_nul(index)) return std::nullopt;
    const std::string stored = zip.name(index);
    auto parts = landing_parts(stored);
    if (!parts) return std::nullopt;
    // Either separator at the end marks a folder. A folder entry may come out with no parts, as
    // "./" does, and then stands for the destination itself.
    const bool folder_entry = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    if (!folder_entry && parts->empty()) return std::nullopt;  // "a/.." names the folder itself
    return packs::Landing{std::move(*parts), folder_entry};
  }
  std::string below_a_file_refusal(const files::ZipReader& zip, const packs::PlannedEntry& entry) const override {
    return fmt::format("unsafe path in pack: {}", text::escape_controls(zip.name(entry.index)));
  }
};

}  // namespace

void extract_zip(const fs::path& zip_path, const fs::path& dest_folder) {
  files::RegularFile file = tw::context("open the zip", [&] { return files::RegularFile::open(zip_path); });
  // Read before the file is moved into the reader.
  const std::uint64_t bytes = file.size();
  const files::ZipReader zip(std::move(file));
  WholePack rule;
  packs::unpack(zip, bytes, dest_folder, rule);
}

std::optional<nlohmann::json> read_fabric_mod_json(const fs::path& jar_path) {
  return content::JarReader::open_file(jar_path).mod_json_value();
}

}  // namespace tw::importers
