#pragma once
// Switching an instance to another Fabric Loader version: the game files for
// that loader installed, then only the record's loader changed. The loader
// list and the idle check before a switch belong to the caller.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "instance/record_lock.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::setup {

struct FabricLoaderResult {
  std::string fabric_loader;
  std::string instance_id;
};
TW_RECORD(FabricLoaderResult, TW_REQ(fabric_loader), TW_REQ(instance_id))

// True for a version of only the characters Fabric's own versions use
// (ASCII letters and digits, ".", "+", "-", "_"), never empty: the version
// goes into request paths and folder names.
bool is_loader_version(std::string_view version);

// Installs `loader` exactly as asked (no stable pick) for the record's
// Minecraft version and Java override, then sets the record's
// `fabric_loader` under `locks`, so changes made meanwhile stay. Fails with
// "{} is not a Fabric Loader version" before anything is read, the record's
// read error, the installer's error (`instance.json` then stays as it was)
// or the record's write error.
asio::awaitable<FabricLoaderResult> switch_fabric_loader(version::InstallServices services,
                                                         std::filesystem::path data_dir, instance::RecordLocks& locks,
                                                         std::string id, std::string loader,
                                                         std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::setup
