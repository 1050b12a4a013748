#pragma once
// Installing a Modrinth pack into a new instance's folder: the game version
// it asks for (only Fabric packs are taken), its listed files downloaded
// from the format's allowed hosts and checked by their hashes, then its
// overrides. Every listed file is vetted before the first download, and the
// files that decide what the launcher starts are never the pack's. The
// folder, the game and the record are the creation's (setup/create).

#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "http/client.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "packs/mrpack/index.hpp"
#include "report/progress.hpp"

namespace tw::mrpack {

// The game version the index names. Refused with "the modpack does not
// name a Minecraft version", or with "only Fabric modpacks are supported
// (this pack needs {names})" when it depends on anything but "minecraft"
// and "fabric-loader".
std::string pack_minecraft(const Index& index);

// Brings the opened `pack` into `folder`, whose game `spec` is already
// installed: its files (the client's, not those marked unsupported on it)
// from an allowed https host checked by sha512 (else sha1), its overrides
// (from the file held open since its index was read), and the catalogue
// identities of the content in `meta`. Returns the paths of the overrides
// left out because the launcher owns them. Fails with "{} has no download
// from an allowed host", "{} has no hash", "unsafe path in modpack: {}" (an
// override that meets a listed file included, before any download), the
// room check's, the download engine's or the unpacking's error; what was
// written stays for the caller to remove.
asio::awaitable<std::vector<std::string>> install_pack(const OpenedPack& pack, const std::filesystem::path& folder,
                                   const instance::InstanceSpec& spec, instance::InstanceMeta& meta,
                                   http::HttpClient client, const modrinth::Catalogue& catalogue,
                                   asio::thread_pool& pool, report::JobProgress& progress);

}  // namespace tw::mrpack
