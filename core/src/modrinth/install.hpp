#pragma once
// The catalogue's two downloads for a job: a catalogue data pack saved into
// one world of an instance, and a catalogue modpack's file fetched for the
// instance creation. Both check the downloaded file against the catalogue's
// size and digest before it is used, since a pack decides what ends up in
// the game. Progress goes to the job's JobProgress only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "download/engine.hpp"
#include "modrinth/client.hpp"
#include "modrinth/records.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::modrinth {

// The digest a download of `file` is checked against, and its name: the
// sha512, else the sha1; a file with neither is refused with "{} has no
// hash". Downloads also check the listed size; a mismatch fails with "{} is
// {} bytes, but the catalogue lists {}" or "{} does not match its {} hash".
std::pair<download::Checksum, std::string_view> catalogue_checksum(const VersionFile& file);

// ---- data packs ----

// `filename` without any '/', ':' or '\'.
std::string strip_path_separators(std::string_view filename);

// What the data pack job needs of the instance, as the command found it.
struct DatapackTarget {
  std::string instance_id;
  std::string minecraft;
  std::filesystem::path world_dir;
  std::string world;
};

// The command's checks, in order: "Pick a world." unless `world` is one plain
// folder name; the instance record read (its own error); "That world is not
// in this instance." without a `level.dat` file in the world folder.
DatapackTarget datapack_target(const std::filesystem::path& data_root, std::string_view id, std::string world);

struct DatapackInstalled {
  std::string datapack;  // the saved file name
  std::string instance_id;
  std::string world;
};
TW_RECORD(DatapackInstalled, TW_REQ(datapack), TW_REQ(instance_id), TW_REQ(world))

// The named version (taken as it is), else the newest data pack build for the
// instance's game version; its file lands in the world's `datapacks` folder
// through a temporary file, so a failure leaves a same-named pack untouched.
// File work (the hashing and writing of the download) runs on `pool`.
asio::awaitable<DatapackInstalled> install_datapack_task(Catalogue catalogue, asio::thread_pool& pool,
                                                         std::string project_id,
                                                         DatapackTarget target,
                                                         std::optional<std::string> version_id,
                                                         std::shared_ptr<report::JobProgress> progress);

// ---- modpacks ----

// The catalogue's modpack build a new instance is made from.
struct FetchedModpack {
  std::filesystem::path pack_file;  // in the data directory's `cache`
  std::string minecraft;            // the version's first game version
};

// The newest Fabric release of the modpack (else its newest build), its
// ".mrpack" file saved in the `cache` of `data_root` under a name of this
// job's own; the caller removes it when done. Fails with "This modpack has
// no Fabric build", "This modpack names no Minecraft version", "This modpack
// has no .mrpack file" (the version's primary file, else its first, decides),
// the request's error or the download's size and digest checks.
asio::awaitable<FetchedModpack> fetch_modpack_file(Catalogue catalogue, asio::thread_pool& pool,
                                                   std::string project_id, std::filesystem::path data_root,
                                                   report::JobProgress& progress);

}  // namespace tw::modrinth
