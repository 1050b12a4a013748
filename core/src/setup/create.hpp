#pragma once
// Making a new instance: the one creation service behind the new-instance
// dialog, the catalogue's modpack install and a friend's shared modpack.
// `build_new_instance` makes one installed instance from a source (the
// optimised preset, Fabric alone, a Modrinth pack file or a folder of mods):
// the folder reserved under a fresh id, the game with the newest stable Fabric
// loader and Java installed, the source's catalogue projects and the caller's
// extras added, and the record written last. A failed build removes the
// folder it made, so no half-made instance is ever listed.
// `create_instance_task` is the dialog's creation: what the launcher brings
// to every new instance, then the build.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/jars.hpp"
#include "instance/meta.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::setup {

struct Optimized {};
struct Blank {};
struct Modpack {
  std::filesystem::path file;
};
struct ModsFolder {
  std::filesystem::path folder;
};
using NewInstanceSource = std::variant<Optimized, Blank, Modpack, ModsFolder>;

// The catalogue projects of the optimised preset, in install order.
inline constexpr const char* kOptimizedProjects[] = {"sodium", "lithium", "ferrite-core", "entityculling",
                                                     "immediatelyfast"};

struct NewInstanceRequest {
  NewInstanceSource source;
  std::string name;       // as given; through instance_name_text for the record and the id
  std::string minecraft;  // the version to install
  std::vector<std::filesystem::path> local_mods;  // copied into `mods`
  std::vector<std::string> extra_projects;        // catalogue ids or slugs
  std::uint32_t memory_mb = 4096;
};

// What was left out of a new instance (`skipped`: projects that did not
// resolve, and the paths of a pack's overrides that the launcher owns;
// `unmatched_files`: a folder source's unknown jars).
struct CreateReport {
  std::vector<std::string> skipped;
  std::vector<std::string> unmatched_files;
};
TW_RECORD(CreateReport, TW_REQ(skipped), TW_REQ(unmatched_files))

struct BuiltInstance {
  instance::InstanceMeta meta;  // as written
  CreateReport report;
};

// What a creation job reports to the page.
struct InstanceCreated {
  std::string instance_id;
  CreateReport report;
};
TW_RECORD(InstanceCreated, TW_REQ(instance_id), TW_REQ(report))

// Builds the instance in `data_dir`; `services.endpoints.modrinth` serves the
// catalogue installs and `services.client` every request. A pack gives the
// game version; one that names none, or needs anything but "minecraft" and
// "fabric-loader", is refused before any folder is made. Its files come only
// from the format's allowed https hosts, checked by sha512 (else sha1), and
// are all vetted before the first download. A mods folder brings its jars
// only as the catalogue's builds; the rest are listed in `unmatched_files`.
// A name blank under instance::instance_name_text is refused first with
// instance::kNameMissing. Fails with the failing step's error (the installer's, the content
// install's, "{} has no download from an allowed host", "{} has no hash",
// "unsafe path in modpack: {}", "local mod without file name", "copy {}" and
// "read {}" over the system's text, "cannot read {}" over it for a folder's jar).
asio::awaitable<BuiltInstance> build_new_instance(NewInstanceRequest request, std::filesystem::path data_dir,
                                                  version::InstallServices services,
                                                  std::shared_ptr<report::JobProgress> progress);

// The new-instance dialog's creation: for a game version the launcher ships
// an in-game client for (aliases included), every source but a pack gets
// that jar and the Fabric API in place of the request's own extras; a pack
// keeps exactly its own mods. Then `build_new_instance`, with its errors.
asio::awaitable<InstanceCreated> create_instance_task(NewInstanceRequest request, std::vector<client::ClientJar> jars,
                                                      std::filesystem::path data_dir,
                                                      version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::setup
