#pragma once
// The version installer: puts one game version with the Fabric loader into
// the data directory (documents, libraries, game jar, asset objects), makes
// sure a Java for it exists, seeds `options.txt` and writes the instance's
// `instance.json` with the index of every installed file. Running it again
// is cheap: files already right are only checked. Every id and path taken
// from a downloaded document is checked to stay inside its folder.

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "instance/launch_description.hpp"
#include "report/progress.hpp"
#include "version/java_source.hpp"
#include "version/platform_profile.hpp"

namespace tw::version {

struct InstallServices {
  // The manifest, Fabric meta and Maven, and asset store addresses.
  http::Endpoints endpoints;
  // Whose rules the documents are read for.
  PlatformProfile profile = linux_profile();
  JavaSource java;
  asio::thread_pool* blocking = nullptr;  // the runtime's pool for blocking work
  // The launcher's one shared client; every download of the install uses it.
  std::optional<http::HttpClient> client;
};

// The full install of `game_version` with `loader_version` (the newest
// stable loader when none) into `data_dir`, for the instance in
// `instance_dir`. `services` and `progress` must outlive the wait.
asio::awaitable<instance::InstanceSpec> install_version_files(
    const InstallServices& services, std::filesystem::path data_dir,
    std::filesystem::path instance_dir, std::string game_version,
    std::optional<std::string> loader_version, std::optional<std::filesystem::path> java_override,
    report::JobProgress& progress);

// The same with the versions and Java override of the instance's own
// `tarnwick.json`; an empty `fabric_loader` there takes the newest stable.
asio::awaitable<instance::InstanceSpec> install_instance_files(const InstallServices& services,
                                                               std::filesystem::path data_dir,
                                                               std::filesystem::path instance_dir,
                                                               report::JobProgress& progress);

}  // namespace tw::version
