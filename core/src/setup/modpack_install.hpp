#pragma once
// The catalogue's modpack install as one job: the modpack's file fetched
// through the catalogue client, made into a new instance by the instance
// builder, and the file removed again whatever the build's outcome.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "modrinth/client.hpp"
#include "report/progress.hpp"
#include "setup/create.hpp"
#include "version/installer.hpp"

namespace tw::setup {

// The pack fetched with `fetch_modpack_file` (its errors as they are), then
// `build_new_instance` of that file named by `title` cut to 48 characters,
// for the version's first game version, with `memory_mb` and nothing else
// added: a pack keeps exactly its own mods. The build's error comes back
// unchanged.
asio::awaitable<InstanceCreated> install_modpack_task(modrinth::Catalogue catalogue, std::string project_id,
                                                      std::string title, std::uint32_t memory_mb,
                                                      std::filesystem::path data_dir,
                                                      version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::setup
