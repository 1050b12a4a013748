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
// Where they write beside the launcher (an instance's folder and its
// content folders) only a run's token proves a temporary the launcher's:
// a name with a process id (an earlier version's mark) there may be
// anyone's, so it is taken only in the places the launcher alone fills.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "files/run_mark.hpp"
#include "platform/fs.hpp"

namespace tw::files {

struct TemporaryPlace {
  // Relative to the data folder, steps joined by "/"; "*" stands for any
  // one folder (an instance's).
  std::string_view path;
  // Every folder below it as well, else its top alone.
  bool whole_tree = false;
  // The launcher's alone: the process-id marks of earlier versions are taken
  // here too, not only the runs' tokens.
  bool launchers_alone = false;
};

inline constexpr std::array<TemporaryPlace, 16> kTemporaryPlaces{{
    {"", false, true},
    {"versions", true, true},
    {"libraries", true, true},
    {"assets", true, true},
    {"runtimes", true, true},
    {"cache", true, true},
    {"skins", true, true},
    {"synced", false},
    {"instances/*", false},
    {"instances/*/.cache", true},
    {"instances/*/.tarnwick", true},
    {"instances/*/.backups", true},
    // The natives the launcher unpacks for the game; a run's token proves a
    // leftover there, as in the instance's other folders.
    {"instances/*/natives", true},
    {"instances/*/mods", false},
    {"instances/*/resourcepacks", false},
    {"instances/*/shaderpacks", false},
}};

// A folder of one of the places, held open, and the marks its sweep takes.
struct HeldPlace {
  platform::Folder folder;
  TakenMarks marks = TakenMarks::tokens;
};

// The folder `folder`, held open, when it is one of the places of
// `data_dir`: both spelled absolute with no empty, "." or ".." step, and
// every step from `data_dir` down a real folder (a link is never followed,
// so the place cannot lie outside the data folder). None otherwise.
std::optional<HeldPlace> open_temporary_place(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& folder);

// Calls `visit` for every folder of the places that `data_dir` holds, each
// held open and reached from `data_dir` without following a link, with its
// path and the marks its sweep takes. `stopped`, when given, is asked
// between folders: true ends the walk. A folder that cannot be opened or
// listed is passed over. Never fails unless `visit` does.
void for_each_temporary_place(
    const std::filesystem::path& data_dir,
    const std::function<void(const platform::Folder&, const std::filesystem::path&, TakenMarks)>& visit,
    const std::function<bool()>& stopped = {});

}  // namespace tw::files
