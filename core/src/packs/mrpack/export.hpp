#pragma once
// Writing an instance as a Modrinth pack: content files the catalogue knows
// by their SHA-1 go in as links in the index (downloaded fresh on import);
// the rest are stored in "overrides/". The archive itself, and the choice
// of what goes in, are the export's (export/writer).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "packs/mrpack/index.hpp"

namespace tw::mrpack {

// The catalogue's builds of content files, by the files' SHA-1.
using KnownFiles = std::map<std::string, modrinth::Version>;

// The catalogue's answer for `sha1s`; an unreachable catalogue answers
// nothing, so those files are stored instead of linked.
asio::awaitable<KnownFiles> link_by_hashes(modrinth::Catalogue catalogue, std::vector<std::string> sha1s);

// The catalogue's file whose SHA-1 is `sha1`, when `known` holds one.
const modrinth::VersionFile* linked_file(const KnownFiles& known, const std::string& sha1);

// The index entry linking the content file `rel` of `folder` ("mods",
// "resourcepacks", "shaderpacks") to the catalogue's `file`: needed on the
// client, optional on a server only for mods.
PackFile linked_entry(const std::string& rel, std::string_view folder, const std::string& sha1,
                      const modrinth::VersionFile& file);

// The index of an export of `meta` as `version`, with its `summary`.
Index export_index(const instance::InstanceMeta& meta, std::vector<PackFile> files, std::string summary,
                   std::string version);

// Pretty, two spaces, keys in byte order: how the export stores it.
std::string write_index(const Index& index);

}  // namespace tw::mrpack
