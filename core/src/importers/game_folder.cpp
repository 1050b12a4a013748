#include "importers/game_folder.hpp"

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "base/text.hpp"
#include "importers/folder_reading.hpp"
#include "instance/game_files.hpp"
#include "platform/file_tree.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

// The largest log read when looking for versions.
constexpr std::uint64_t kLogMaxBytes = 256ull * 1024 * 1024;
constexpr std::size_t kLogLines = 200;

bool is_jar_name(std::string_view n) { return n.ends_with(".jar") || n.ends_with(".jar.disabled"); }

// Every entry below `folder`: folders are walked (never through a link, so
// a cycle of links ends) and not counted themselves.
std::uint64_t count_tree_entries(const fs::path& folder) {
  std::uint64_t n = 0;
  for (const auto& e : readable_entries(folder)) {
    if (e.kind == platform::NodeKind::directory)
      n += count_tree_entries(folder / e.name);
    else
      ++n;
  }
  return n;
}

// The first word of `rest` and what the line says of the loader.
std::optional<LogVersions> versions_in(std::string_view rest) {
  rest = text::trim_start(rest);
  std::size_t end = 0;
  while (end < rest.size()) {
    std::size_t next = end;
    if (text::is_white_space(text::decode_utf8(rest, next))) break;
    end = next;
  }
  if (end == 0) return std::nullopt;
  LogVersions out{std::string(rest.substr(0, end)), std::nullopt};
  constexpr std::string_view kLoader = "Fabric Loader ";
  if (const auto at = rest.find(kLoader); at != std::string_view::npos) {
    std::string_view loader = rest.substr(at + kLoader.size());
    loader = loader.substr(0, loader.find(kLoader));
    out.loader = std::string(text::trim(loader));
  }
  return out;
}

}  // namespace

std::uint64_t count_mod_jars(const fs::path& folder) {
  std::uint64_t n = 0;
  for (const auto& e : readable_entries(folder))
    if (is_jar_name(text::path_text(e.name))) ++n;
  return n;
}

std::uint64_t count_switched_on_jars(const fs::path& folder) {
  std::uint64_t n = 0;
  for (const auto& e : readable_entries(folder))
    if (text::path_text(e.name).ends_with(".jar")) ++n;
  return n;
}

ImportInspection scan_game_folder(std::string launcher, std::string name, const fs::path& folder,
                                  std::optional<std::string> minecraft, std::optional<std::string> loader,
                                  std::vector<std::string> notes, std::optional<std::uint64_t> mods) {
  ImportInspection out;
  out.launcher = std::move(launcher);
  out.name = std::move(name);
  out.path = text::path_text(folder);
  out.minecraft = std::move(minecraft);
  out.loader = std::move(loader);
  out.mods = mods ? *mods : count_mod_jars(folder / "mods");
  out.resourcepacks = readable_entries(folder / "resourcepacks").size();
  for (const auto& e : readable_entries(folder / "shaderpacks"))
    if (!text::path_text(e.name).ends_with(".txt")) ++out.shaderpacks;
  const fs::path saves = folder / "saves";
  for (const auto& e : readable_entries(saves))
    if (instance::has_level_dat(saves / e.name)) out.worlds.push_back(text::path_text(e.name));
  std::sort(out.worlds.begin(), out.worlds.end());
  out.has_options = is_file_following_links(folder / "options.txt");
  out.has_servers = is_file_following_links(folder / "servers.dat");
  out.has_config = is_folder_following_links(folder / "config");
  out.schematics = count_tree_entries(folder / "schematics");
  out.notes = std::move(notes);
  return out;
}

std::optional<LogVersions> detect_versions_from_logs(const fs::path& folder) {
  constexpr std::string_view kMarker = "Loading Minecraft ";
  for (const char* log : {"logs/latest.log", "fabricloader.log", "logs/debug.log"}) {
    std::string bytes;
    try {
      bytes = platform::read_regular_file(folder / log, kLogMaxBytes);
    } catch (const Error&) {
      continue;
    }
    if (!text::is_valid_utf8(bytes)) continue;
    std::string_view rest = bytes;
    for (std::size_t line_no = 0; line_no < kLogLines; ++line_no) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (const auto at = line.find(kMarker); at != std::string_view::npos)
        return versions_in(line.substr(at + kMarker.size()));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return std::nullopt;
}

ImportInspection inspect_game_folder(const std::string& path) {
  const fs::path folder(path);
  // A NUL would cut the path short in every system call.
  if (path.find('\0') != std::string::npos || !is_folder_following_links(folder)) throw Error("Pick a folder.");
  std::optional<LogVersions> versions = detect_versions_from_logs(folder);
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = text::path_text(fs::path(std::string(trimmed)).filename());
  if (name == "." || name == ".." || name == "/") name.clear();
  ImportInspection out =
      scan_game_folder("Folder", std::move(name), folder, versions ? std::optional(versions->minecraft) : std::nullopt,
                       versions ? versions->loader : std::nullopt, {});
  if (has_content(out)) return out;
  // A folder without content may be a mods folder itself.
  if (const std::uint64_t jars = count_switched_on_jars(folder); jars > 0) {
    out.mods = jars;
    return out;
  }
  throw Error(
      "No mods, packs, worlds or options.txt in this folder. Pick the launcher's game folder (the one with mods and "
      "saves inside).");
}

}  // namespace tw::importers
