#pragma once
// A friend's "modpack" share becomes a new instance: the share's game
// version with Fabric API, the launcher's client for that version, the
// share's mods and then its resource packs from the catalogue. The other
// kind of share, one resource pack, is an ordinary content install.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/jars.hpp"
#include "instance/record_lock.hpp"
#include "modrinth/client.hpp"
#include "online/shares.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "setup/create.hpp"
#include "version/installer.hpp"

namespace tw::setup {

// What a "modpack" share builds.
struct ModpackShare {
  std::string title;
  std::string minecraft;
  std::vector<std::string> mods;   // version references
  std::vector<std::string> packs;  // version references
  std::optional<std::filesystem::path> client_jar;
  std::uint32_t memory_mb = 4096;
};

// The result of a "modpack" share's job.
struct ShareInstalled {
  std::string instance_id;
  CreateReport report;
  std::vector<std::string> skipped;  // pack references not resolved
};
TW_RECORD(ShareInstalled, TW_REQ(instance_id), TW_REQ(report), TW_REQ(skipped))

// The received share's build, with the memory of a new instance and the
// launcher's client for its game version among `jars`; throws "This modpack
// names no Minecraft version." before anything is asked.
ModpackShare modpack_share_of(const online::ReceivedShare& share, std::uint32_t memory_mb,
                              const std::vector<client::ClientJar>& jars);

// Builds the new instance in the data folder `data_root`, then adds the
// share's resource packs and writes only their entries to its record under
// its lock. A failure after the instance is built leaves it as far as it
// was built.
asio::awaitable<ShareInstalled> install_modpack_share(ModpackShare share, modrinth::Catalogue catalogue,
                                                      std::filesystem::path data_root, instance::RecordLocks& locks,
                                                      version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::setup
