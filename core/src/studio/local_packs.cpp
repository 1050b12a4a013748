/*
 * Searches a list of folders for entries that look like resource packs and joins the finds into
 * one list. list_local_packs gathers the folders, search_folder filters one of them and appends to
 * the shared vector, and a last sort mixes the folders by time. A folder that cannot be listed
 * adds nothing, so one missing place does not stop the others.
 */
#include "studio/local_packs.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "files/zip_reader.hpp"
#include "importers/other_launchers.hpp"
#include "platform/env.hpp"
#include "platform/file_tree.hpp"
#include "studio/import.hpp"
#include "studio/styles_pack.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

struct PackFolder {
  fs::path folder;
  std::string place;
};

std::optional<std::string> env_value(const char* name) {
  auto value = platform::env_var(name);
  // An empty variable counts as unset, so downloads_dir moves on to its next choice instead of
  // building a path from an empty string.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The central directory only: the scan stops at the first texture.
bool zip_holds_textures(const fs::path& path) {
  // An archive that cannot be opened or read counts as one without textures. The path may begin
  // anywhere in the name, so a pack zipped inside a folder, as in Pack/assets/minecraft/textures/,
  // still qualifies.
  try {
    const files::ZipReader zip(files::RegularFile::open(path));
    for (std::uint64_t i = 0; i < zip.size(); ++i)
      if (zip.name(i).find("assets/minecraft/textures/") != std::string::npos) return true;
  } catch (const std::exception&) {
  }
  return false;
}

void search_folder(const PackFolder& where, std::vector<LocalPack>& out) {
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_directory(where.folder);
  } catch (const std::exception&) {
    return;
  }
  struct Seen {
    std::string name;
    platform::NodeInfo info;
  };
  std::vector<Seen> seen;
  for (const auto& entry : entries) {
    // What is there itself: a link stays a link, never a folder.
    const platform::NodeInfo info = platform::node_info(where.folder / entry.name);
    if (info.kind == platform::NodeKind::none) continue;
    seen.push_back({entry.name.native(), info});
  }
  // Sorting has to come before the cut below, which keeps the front of the vector. Entries that
  // turn out to be no packs use up places too.
  std::stable_sort(seen.begin(), seen.end(),
                   [](const Seen& a, const Seen& b) { return a.info.mtime_ms > b.info.mtime_ms; });
  if (seen.size() > kLocalPacksPerFolder) seen.resize(kLocalPacksPerFolder);

  for (const auto& s : seen) {
    const fs::path path = where.folder / s.name;
    bool qualifies = false;
    if (s.info.kind == platform::NodeKind::directory) {
      std::error_code ec;
      // With the error code, a folder that cannot be examined gives false instead of throwing.
      qualifies = fs::is_directory(path / "assets" / "minecraft", ec);
    } else {
      // The cheap tests stand first, so an archive is opened only when its name and size already
      // fit; exactly 629,145,600 bytes still passes.
      qualifies = text::ascii_lower(s.name).ends_with(".zip") && s.info.size <= kSourcePackLimit &&
                  s.name != kStylesPackName && zip_holds_textures(path);
    }
    if (qualifies)
      out.push_back({text::path_text(path), without_zip_endings(text::lossy_utf8(s.name)), where.place, s.info.mtime_ms});
  }
}

}  // namespace

std::optional<fs::path> downloads_dir() {
  if (auto profile = env_value("USERPROFILE")) return fs::path(*profile) / "Downloads";
  if (auto xdg = env_value("XDG_DOWNLOAD_DIR")) return fs::path(*xdg);
  if (auto home = env_value("HOME")) return fs::path(*home) / "Downloads";
  return std::nullopt;
}

std::vector<LocalPack> list_local_packs(const fs::path& data_dir) {
  std::vector<PackFolder> folders;
  if (auto downloads = downloads_dir()) folders.push_back({*downloads, "Downloads"});
  if (auto official = importers::official_minecraft_dir()) folders.push_back({*official / "resourcepacks", ".minecraft"});
  // When the instances cannot be listed, the folders gathered above are still searched.
  try {
    const fs::path instances = files::instances_dir(data_dir);
    for (const auto& entry : platform::list_directory(instances))
      folders.push_back({instances / entry.name / "resourcepacks", text::lossy_utf8(entry.name.native())});
  } catch (const std::exception&) {
  }

  std::vector<LocalPack> out;
  for (const auto& folder : folders) search_folder(folder, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const LocalPack& a, const LocalPack& b) { return a.modified_ms > b.modified_ms; });
  return out;
}

}  // namespace tw::studio
