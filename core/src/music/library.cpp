#include "music/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include "base/text.hpp"
#include "files/page_path.hpp"
#include "record/json_writer.hpp"

namespace tw::music {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kExtensions = {"flac", "opus", "mp3", "m4a", "ogg", "oga", "wav"};

std::string tag_text(const TagLib::String& s) {
  return std::string(text::trim(s.to8Bit(true)));
}

// The stem: the name less its last dot and extension.
std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return text::lossy_utf8(name);
  return text::lossy_utf8(name.substr(0, dot));
}

}  // namespace

bool is_regular_file_at(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_audio_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext(name);
  ext.remove_prefix(dot + 1);
  if (!text::is_valid_utf8(ext)) return false;
  std::string lower = text::ascii_lower(ext);
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

MusicTrack read_track(const fs::path& file, const std::string& root) {
  MusicTrack track;
  track.path = text::path_text(file);
  track.title = stem_of(file.filename().string());
  track.folder = root;
  // A FIFO or device under an audio name would hang the reader.
  if (!is_regular_file_at(file)) return track;
  try {
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return track;
    if (TagLib::Tag* tag = ref.tag()) {
      std::string title = tag_text(tag->title());
      if (!title.empty()) track.title = std::move(title);
      track.artist = tag_text(tag->artist());
      track.album = tag_text(tag->album());
    }
    if (auto* props = ref.audioProperties()) {
      int ms = props->lengthInMilliseconds();
      track.duration_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
  } catch (...) {
    // The reader's failure leaves the fall-back values.
  }
  return track;
}

void walk_music_folder(const fs::path& folder, const std::string& root, int depth, std::vector<MusicTrack>& tracks) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    std::error_code sec;
    // The entry itself, not what a link points at: links are judged as files.
    auto status = entry.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(status)) {
      if (depth + 1 <= kMaxFolderDepth) walk_music_folder(entry.path(), root, depth + 1, tracks);
      continue;
    }
    std::string name = entry.path().filename().string();
    if (!is_audio_name(name)) continue;
    tracks.push_back(read_track(entry.path(), root));
  }
}

bool compare_tracks(const MusicTrack& a, const MusicTrack& b) {
  auto c = text::compare_bytes(a.folder, b.folder);
  if (c != 0) return c < 0;
  return text::compare_bytes(text::to_lower(a.path), text::to_lower(b.path)) < 0;
}

MusicLibrary scan_folders(const std::vector<std::string>& folders,
                          const std::function<void(const fs::path&)>& grant) {
  MusicLibrary library;
  library.folders = folders;
  for (const auto& folder : folders) {
    // A hand-edited list may hold one: it names nothing, so nothing is
    // granted or walked for it.
    if (files::has_control_char(folder)) continue;
    if (grant) {
      try {
        grant(fs::path(folder));
      } catch (...) {
        // A refused grant still lists the tracks; the page then cannot play them.
      }
    }
    walk_music_folder(fs::path(folder), folder, 0, library.tracks);
  }
  // The lower-case keys are made once per track, not once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(library.tracks.size());
  for (std::size_t i = 0; i < library.tracks.size(); ++i) keys.emplace_back(text::to_lower(library.tracks[i].path), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    auto c = text::compare_bytes(library.tracks[x.second].folder, library.tracks[y.second].folder);
    if (c != 0) return c < 0;
    return text::compare_bytes(x.first, y.first) < 0;
  });
  std::vector<MusicTrack> sorted;
  sorted.reserve(keys.size());
  for (auto& k : keys) sorted.push_back(std::move(library.tracks[k.second]));
  library.tracks = std::move(sorted);
  return library;
}

std::vector<std::string> existing_folders(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& t : texts) {
    // Dropped before the test, which would see only the part before a NUL.
    if (t.empty() || files::has_control_char(t)) continue;
    std::error_code ec;
    if (!fs::is_directory(fs::path(t), ec)) continue;
    if (std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
    kept.push_back(t);
  }
  return kept;
}

std::string serialize_music_library(MusicLibrary library) { return record::write_json(library); }

nlohmann::json serialize_music_track(MusicTrack track) {
  return nlohmann::json::parse(record::write_json(track));
}

nlohmann::json music_library_value(MusicLibrary library) {
  return nlohmann::json::parse(record::write_json(library));
}

}  // namespace tw::music
