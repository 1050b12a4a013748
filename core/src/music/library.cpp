#include "music/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "files/page_path.hpp"
#include "record/json_value.hpp"
#include "record/json_writer.hpp"

namespace tw::music {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kExtensions = {"flac", "opus", "mp3", "m4a", "ogg", "oga", "wav"};

std::string tag_text(const TagLib::String& s) {
  return std::string(text::trim(s.to8Bit(true)));
}

// The properties of the tag native to the file's format when it has one,
// else of its first tag (in the reader's order); for other formats the
// reader's own. Asked of the concrete tag: in this reader a tag's properties
// through the base class are its joined single texts.
std::optional<TagLib::PropertyMap> primary_properties(const TagLib::FileRef& ref) {
  TagLib::File* f = ref.file();
  if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(f)) {
    if (mp3->hasID3v2Tag()) return mp3->ID3v2Tag()->properties();
    if (mp3->hasAPETag()) return mp3->APETag()->properties();
    if (mp3->hasID3v1Tag()) return mp3->ID3v1Tag()->properties();
    return std::nullopt;
  }
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f)) {
    if (flac->hasXiphComment()) return flac->xiphComment()->properties();
    if (flac->hasID3v2Tag()) return flac->ID3v2Tag()->properties();
    if (flac->hasID3v1Tag()) return flac->ID3v1Tag()->properties();
    return std::nullopt;
  }
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
    if (wav->hasID3v2Tag()) return wav->ID3v2Tag()->properties();
    if (wav->hasInfoTag()) return wav->InfoTag()->properties();
    return std::nullopt;
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
    if (mp4->hasMP4Tag()) return mp4->tag()->properties();
    return std::nullopt;
  }
  // Ogg files carry one comment block.
  if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(ref.tag())) return xiph->properties();
  if (!f || !ref.tag()) return std::nullopt;
  return f->properties();
}

// The first value of a kind: two ARTIST fields, or an ID3v2.4 frame holding
// two strings, give the first, where the reader's own accessors would join
// them with a blank.
std::string first_value(const TagLib::PropertyMap& props, const char* key) {
  const auto it = props.find(key);
  if (it == props.end() || it->second.isEmpty()) return {};
  return tag_text(it->second.front());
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
    if (const std::optional<TagLib::PropertyMap> found = primary_properties(ref)) {
      const TagLib::PropertyMap& props = *found;
      std::string title = first_value(props, "TITLE");
      if (!title.empty()) track.title = std::move(title);
      track.artist = first_value(props, "ARTIST");
      track.album = first_value(props, "ALBUM");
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

namespace {

// What is left of a scan's limits; `cut` names the one that ended it.
struct Budget {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::size_t entries_left = SIZE_MAX;
  enum class Cut { none, time, entries } cut = Cut::none;

  // Takes one entry; false once a limit is reached.
  bool take() {
    if (cut != Cut::none) return false;
    if (entries_left == 0) {
      cut = Cut::entries;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      cut = Cut::time;
      return false;
    }
    --entries_left;
    return true;
  }
};

void walk(const fs::path& folder, const std::string& root, int depth, std::vector<MusicTrack>& tracks, Budget& budget) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (!budget.take()) return;
    const auto& entry = *it;
    std::error_code sec;
    // The entry itself, not what a link points at: links are judged as files.
    auto status = entry.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(status)) {
      if (depth + 1 <= kMaxFolderDepth) walk(entry.path(), root, depth + 1, tracks, budget);
      continue;
    }
    std::string name = entry.path().filename().string();
    if (!is_audio_name(name)) continue;
    tracks.push_back(read_track(entry.path(), root));
  }
}

}  // namespace

void walk_music_folder(const fs::path& folder, const std::string& root, int depth, std::vector<MusicTrack>& tracks) {
  Budget unbounded;
  walk(folder, root, depth, tracks, unbounded);
}

bool compare_tracks(const MusicTrack& a, const MusicTrack& b) {
  auto c = text::compare_bytes(a.folder, b.folder);
  if (c != 0) return c < 0;
  return text::compare_bytes(text::to_lower(a.path), text::to_lower(b.path)) < 0;
}

std::vector<fs::path> grantable_folders(const std::vector<std::string>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders)
    if (!files::has_control_char(folder)) out.emplace_back(folder);
  return out;
}

MusicLibrary scan_folders(const std::vector<std::string>& folders, const ScanLimits& limits) {
  MusicLibrary library;
  library.folders = folders;
  Budget budget;
  budget.deadline = std::chrono::steady_clock::now() + limits.time;
  budget.entries_left = limits.entries;
  for (const auto& folder : folders) {
    // A hand-edited list may hold one: it names nothing, so nothing is
    // granted or walked for it.
    if (files::has_control_char(folder)) continue;
    walk(fs::path(folder), folder, 0, library.tracks, budget);
    if (budget.cut != Budget::Cut::none) break;
  }
  if (budget.cut == Budget::Cut::time)
    library.note = fmt::format(
        "Only part of your music folders was read: reading them took longer than {} seconds. The songs found by "
        "then are listed.",
        std::chrono::duration_cast<std::chrono::seconds>(limits.time).count());
  else if (budget.cut == Budget::Cut::entries)
    library.note = fmt::format(
        "Only part of your music folders was read: they hold more than {} files and folders. The songs found "
        "among the first {} are listed.",
        limits.entries, limits.entries);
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
    // Dropped before the test, which would see only the part before a NUL
    // or take a relative folder against the working folder. The whole disk
    // is a folder the user may choose too: its scan stops at the limits and
    // says so.
    if (t != "/" && !files::is_plain_page_path(t)) continue;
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
