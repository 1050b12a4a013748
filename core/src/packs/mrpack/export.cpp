/*
 * Builds the index of a Modrinth pack from an instance. The steps run in order: link_by_hashes
 * asks the catalogue, linked_file picks the matching file from its answer, linked_entry makes the
 * index entry, and export_index and write_index turn the entries into text.
 */
#include "packs/mrpack/export.hpp"

#include <exception>
#include <utility>

namespace tw::mrpack {

asio::awaitable<KnownFiles> link_by_hashes(modrinth::Catalogue catalogue, std::vector<std::string> sha1s) {
  try {
    co_return co_await modrinth::versions_by_hashes(std::move(catalogue), std::move(sha1s));
  } catch (const std::exception&) {
    // A failed request becomes an empty map, so linked_file then finds nothing for any hash.
    co_return KnownFiles{};
  }
}

const modrinth::VersionFile* linked_file(const KnownFiles& known, const std::string& sha1) {
  const auto version = known.find(sha1);
  if (version == known.end()) return nullptr;
  // A version can hold several files, so the one with this very SHA-1 is picked. The pointer leads
  // into known, which must outlive it unchanged.
  for (const auto& file : version->second.files) {
    const auto h = file.hashes.find("sha1");
    if (h != file.hashes.end() && h->second == sha1) return &file;
  }
  return nullptr;
}

PackFile linked_entry(const std::string& rel, std::string_view folder, const std::string& sha1,
                      const modrinth::VersionFile& file) {
  const auto sha512 = file.hashes.find("sha512");
  PackFile entry;
  entry.path = rel;
  // A file without a SHA-512 still gets the key, with an empty text.
  entry.hashes = {{"sha1", sha1}, {"sha512", sha512 == file.hashes.end() ? std::string() : sha512->second}};
  entry.env = Env{"required", folder == "mods" ? "optional" : "unsupported"};
  entry.downloads = {file.url};
  entry.file_size = file.size;
  return entry;
}

Index export_index(const instance::InstanceMeta& meta, std::vector<PackFile> files, std::string summary,
                   std::string version) {
  Index index;
  index.format_version = 1;
  index.game = "minecraft";
  index.name = meta.name;
  index.files = std::move(files);
  index.dependencies = {{"fabric-loader", meta.fabric_loader}, {"minecraft", meta.minecraft}};
  index.summary = std::move(summary);
  index.version_id = std::move(version);
  return index;
}

std::string write_index(const Index& index) { return record::write_json(index, record::Style::pretty); }

}  // namespace tw::mrpack
