#pragma once
// Game settings shared between instances: the shared copy of each synced key
// lives in the data directory's `synced` folder and is copied into an
// instance before a game starts and back after it ends. Copies only add or
// replace; nothing is ever deleted on either side.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace tw::files {

// The path a synced key stands for, relative both to an instance folder and
// to `synced`: "options", "servers", "resourcepacks", "commands", "hotbars".
// Any other key (matched case-sensitively) fails with
// "unknown synced setting {key}".
std::filesystem::path synced_path(std::string_view key);

// Copies one synced path from `source` to `target`. A regular file goes to
// `{target stem}.sync.part` beside the target, which then replaces the
// target. A folder is merged: a missing sub-folder is copied whole, an
// existing one left alone; a file is copied when the target lacks it or has
// another size. A source that is missing, a link or anything else is a
// success that changes nothing. Errors: "copy {source}: ...",
// "{target} is a file, not a folder", or the system error.
void sync_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// Shared copies into the instance, key by key in list order; the first
// failure (an unknown key or a failed copy) is thrown and ends the walk.
void pull_synced(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                 const std::vector<std::string>& keys);

// The instance's copies back into the shared ones, as `pull_synced`.
void push_synced(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                 const std::vector<std::string>& keys);

// Prepares switching `key` on for an instance: seeds a missing shared copy
// from the instance; when both exist and the instance's is a file, keeps that
// file in `.backups/sync-{unix ms}/` in the instance folder, since the next
// pull replaces it.
void start_syncing(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                   std::string_view key, const Clock& clock = system_clock());

}  // namespace tw::files
