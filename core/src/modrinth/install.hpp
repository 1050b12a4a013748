#pragma once
// The two catalogue installs that run as jobs: a catalogue data pack saved
// into one world of an instance, and a catalogue modpack downloaded and
// handed to the instance builder. Both check the downloaded file against the
// catalogue's size and digest before it is used, since a pack decides what
// ends up in the game. Progress goes to the job's JobProgress only.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What the instance builder reports besides the new instance.
struct PackReport {
  std::vector<std::string> skipped;
  std::vector<std::string> unmatched_files;
};
TW_RECORD(PackReport, TW_REQ(skipped), TW_REQ(unmatched_files))

struct ModpackInstalled {
  std::string instance_id;
  PackReport report;
};
TW_RECORD(ModpackInstalled, TW_REQ(instance_id), TW_REQ(report))

// The builder's parameters for a catalogue pack (a pack file source, no
// extra jars or projects, no Java override).
struct PackBuild {
  std::filesystem::path pack_file;
  std::string name;       // the title cut to 48 characters
  std::string minecraft;  // the version's first game version
  std::uint32_t memory_mb = 4096;
  std::filesystem::path data_root;
  std::shared_ptr<report::JobProgress> progress;
};

// Makes a whole instance from a pack file; on failure it leaves no instance.
using PackBuilder = std::function<asio::awaitable<ModpackInstalled>(PackBuild)>;

// The builder used while none is plugged in: it always fails.
PackBuilder missing_pack_builder();

// The newest Fabric release of the modpack (else its newest build), its
// ".mrpack" file saved in `cache` under a name of this job's own, the builder
// run on it, and the file removed whatever the builder's outcome.
asio::awaitable<ModpackInstalled> install_modpack_task(Catalogue catalogue, asio::thread_pool& pool,
                                                       std::string project_id,
                                                       std::string title, std::filesystem::path data_root,
                                                       std::uint32_t memory_mb, PackBuilder build,
                                                       std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::modrinth
