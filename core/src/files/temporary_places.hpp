#pragma once
// The folders of the data folder the launcher writes its temporaries into,
// and so the only folders a sweep of temporaries ever looks into: its
// records at the top, the trees it alone fills, the shared copies of single
// files at the top of `synced`, and in each instance the records at the top,
// its hidden folders and the top of the content folders. What the game, the
// mods, a pack or the user keep (config, saves and a world's datapacks, a
// pack's own folders, whatever lies outside the data folder, such as a
// folder an export was pointed at) is theirs, even where the launcher
// writes a file into it: a name of a temporary's form there is not its own.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/fs.hpp"

namespace tw::files {

struct TemporaryPlace {
  // Relative to the data folder, steps joined by "/"; "*" stands for any
  // one folder (an instance's).
  std::string_view path;
  // Every folder below it as well, else its top alone.
  bool whole_tree = false;
};

inline constexpr std::array<TemporaryPlace, 16> kTemporaryPlaces{{
    {"", false},
    {"versions", true},
    {"libraries", true},
    {"assets", true},
    {"runtimes", true},
    {"cache", true},
    {"skins", true},
    {"synced", false},
    {"instances/*", false},
    {"instances/*/.cache", true},
    {"instances/*/.tarnwick", true},
    {"instances/*/.backups", true},
    // The natives the launcher unpacks for the game: its own alone.
    {"instances/*/natives", true},
    {"instances/*/mods", false},
    {"instances/*/resourcepacks", false},
    {"instances/*/shaderpacks", false},
}};

// The folder `folder`, held open, when it is one of the places of
// `data_dir`: both spelled absolute with no empty, "." or ".." step, and
// every step from `data_dir` down a real folder (a link is never followed,
// so the place cannot lie outside the data folder). None otherwise.
std::optional<platform::Folder> open_temporary_place(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& folder);

// Calls `visit` for every folder of the places that `data_dir` holds, each
// held open and reached from `data_dir` without following a link, with its
// path. `stopped`, when given, is asked between folders: true ends the walk.
// A folder that cannot be opened or listed is passed over. Never fails
// unless `visit` does.
void for_each_temporary_place(const std::filesystem::path& data_dir,
                              const std::function<void(const platform::Folder&, const std::filesystem::path&)>& visit,
                              const std::function<bool()>& stopped = {});

}  // namespace tw::files
