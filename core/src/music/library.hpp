#pragma once
// The music library: the user's chosen folders walked afresh on every
// request, each audio file's tags read, the tracks sorted. Nothing is kept
// between requests; granting folders to the page and the settings belong to
// the caller.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/record.hpp"

namespace tw::music {

struct MusicTrack {
  std::string path;
  std::string title;
  std::string artist;
  std::string album;
  std::uint64_t duration_ms = 0;
  std::string folder;

  bool operator==(const MusicTrack&) const = default;
};
TW_RECORD(MusicTrack, TW_REQ(path), TW_REQ(title), TW_REQ(artist), TW_REQ(album), TW_REQ(duration_ms),
          TW_REQ(folder))

struct MusicLibrary {
  std::vector<std::string> folders;
  std::vector<MusicTrack> tracks;
  // Set when the scan stopped at one of its limits: what was read is listed,
  // and this says that the rest was left out and why.
  std::optional<std::string> note;

  bool operator==(const MusicLibrary&) const = default;
};
TW_RECORD(MusicLibrary, TW_REQ(folders), TW_REQ(tracks), TW_OPT_OMIT(note))

// Folders are entered down to this depth; the chosen folder is depth 0.
inline constexpr int kMaxFolderDepth = 8;

// What one scan may take. A folder chosen by mistake ("/", a whole disk)
// would be walked for many seconds while the page and the in-game client
// wait; the scan stops at whichever limit comes first.
struct ScanLimits {
  std::chrono::milliseconds time{4000};
  // Entries of the listed folders looked at: files, folders and links.
  std::size_t entries = 100'000;
};

// Whether `file` (links followed) is a regular file: only those are opened.
bool is_regular_file_at(const std::filesystem::path& file);

// Whether a file name carries one of the accepted audio extensions.
bool is_audio_name(const std::string& name);

// Appends a track for every audio file in `folder` and, depth first, in its
// sub-folders (links to folders are never entered). Never fails.
void walk_music_folder(const std::filesystem::path& folder, const std::string& root, int depth,
                       std::vector<MusicTrack>& tracks);

// One file's track; fall-back values when its tags cannot be read.
MusicTrack read_track(const std::filesystem::path& file, const std::string& root);

// Folder bytes first, then the full lower-case of the path.
bool compare_tracks(const MusicTrack& a, const MusicTrack& b);

// The whole scan, on the calling thread, within `limits`: a scan cut short
// gives the tracks read so far, in order, with the note saying so.
MusicLibrary scan_folders(const std::vector<std::string>& folders, const ScanLimits& limits = {});

// The folders of the list that the page may be granted: those that name a
// path (no control character).
std::vector<std::filesystem::path> grantable_folders(const std::vector<std::string>& folders);

// The texts that name an existing folder now by a full path in its plain
// spelling (`files::is_plain_page_path`, or "/"), each once, in the given
// order.
std::vector<std::string> existing_folders(const std::vector<std::string>& texts);

std::string serialize_music_library(MusicLibrary library);
nlohmann::json serialize_music_track(MusicTrack track);
nlohmann::json music_library_value(MusicLibrary library);

}  // namespace tw::music
