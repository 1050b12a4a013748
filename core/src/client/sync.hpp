#pragma once
// Preparing an instance's `mods` folder for the in-game client before a
// launch or a repair: the launcher's own jars out (the launch hands the
// client jar to the game itself), Fabric API in when the client needs it,
// and mods of superseded catalogue projects out. The record is changed in
// memory only; the caller saves it when told it changed.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "instance/meta.hpp"
#include "content/content_installer.hpp"
#include "report/progress.hpp"

namespace tw::client {

// The library mod the in-game client needs.
inline constexpr std::string_view kFabricApiProject = "P7dR8mSH";
inline constexpr std::string_view kFabricApiSlug = "fabric-api";

// Catalogue project ids of mods taken out of an instance that lists them in
// `managed`, in the order they are handled. None are named yet.
inline constexpr std::array<std::string_view, 0> kSupersededProjects{};

// The content management operations the preparation uses, passed in by the
// caller so that this module does not own catalogue installs.
using ContentInstaller = content::ContentInstaller;

// Removes stale launcher jars (regular files only: a folder or a link of
// such a name is passed over) from `mods` (client on or off), installs Fabric
// API when the client is on, `jar` is given and Fabric API is missing, then
// removes superseded mods. True when the record changed. Folder failures are
// the system's error; an install failure is passed on unchanged, and then
// superseded mods stay.
asio::awaitable<bool> sync_client_mods(http::HttpClient client, std::filesystem::path game_dir,
                                       instance::InstanceMeta& meta,
                                       std::shared_ptr<report::JobProgress> progress,
                                       std::optional<std::filesystem::path> jar, ContentInstaller& content,
                                       std::span<const std::string_view> superseded = kSupersededProjects);

// Whether the record holds Fabric API content, or `mods` holds a file named
// "fabric-api-..." (switched off or not). An unlistable `mods` counts as none.
bool has_fabric_api(const std::filesystem::path& game_dir, const instance::InstanceMeta& meta);

// For each superseded id listed in `managed`: removes the first file the
// record has installed from it in `mods` (its switched-off name when the plain
// one is absent; a failed removal is ignored) and drops the id from
// `managed`. True when some id was listed.
bool remove_superseded_mods(const std::filesystem::path& game_dir, instance::InstanceMeta& meta,
                            ContentInstaller& content,
                            std::span<const std::string_view> superseded = kSupersededProjects);

}  // namespace tw::client
