#include "importers/other_launchers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "importers/folder_reading.hpp"
#include "importers/game_folder.hpp"
#include "packs/curseforge/manifest.hpp"
#include "packs/multimc/manifest.hpp"
#include "platform/env.hpp"
#include "platform/file_tree.hpp"
#include "record/json_reader.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kForgeNote =
    "This is a Forge or NeoForge instance; its mods do not run on Fabric and are skipped. Packs, worlds and settings "
    "still come across.";
constexpr std::string_view kLunarNote =
    "Lunar's built-in mods and Lunar's own settings belong to Lunar and cannot be moved. Your added Fabric mods, "
    "packs, configs, keybinds and schematics come across.";
constexpr std::string_view kGlobalFolderNote =
    "This profile uses your global .minecraft folder, so configs, resource packs, keybinds (options.txt) and "
    "schematics come from there.";
constexpr std::string_view kFeatherNote =
    "Feather's built-in mods and Feather's own settings cannot be moved. The mods you added come across; Feather uses "
    "the normal .minecraft folder for worlds and options.";
constexpr std::string_view kSharedFolderNote = "Shared by the official launcher, Lunar and Feather.";

// The largest manifest or configuration read from another launcher's folder.
constexpr std::uint64_t kConfigMaxBytes = 16ull * 1024 * 1024;

std::optional<fs::path> non_empty_env_path(const char* name) {
  auto v = platform::env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

// The roaming data folder: `APPDATA` when set (absent when empty), else the
// data home of this system.
std::optional<fs::path> data_base() {
  if (auto v = platform::env_var("APPDATA")) {
    if (v->empty()) return std::nullopt;
    return fs::path(*v);
  }
  if (auto xdg = non_empty_env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return xdg;
  if (auto home = non_empty_env_path("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

// The home folder: `USERPROFILE` when set (absent when empty), else `HOME`.
std::optional<fs::path> home_base() {
  if (auto v = platform::env_var("USERPROFILE")) {
    if (v->empty()) return std::nullopt;
    return fs::path(*v);
  }
  return non_empty_env_path("HOME");
}

std::optional<std::string> read_text(const fs::path& p) {
  try {
    std::string bytes = platform::read_regular_file(p, kConfigMaxBytes);
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// A record of another launcher read by `read`; one refused for holding more
// than any real one gives nothing, and the refusal becomes a note of the
// source, which is still listed.
template <class F>
auto read_or_note(F&& read, std::vector<std::string>& notes) -> decltype(read()) {
  try {
    return read();
  } catch (const record::TooManyValues& e) {
    notes.push_back(e.text());
    return {};
  }
}

// Folders of `base` (links to folders included), in listing order.
std::vector<std::pair<fs::path, std::string>> folders_in(const fs::path& base) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& e : readable_entries(base)) {
    if (is_folder_following_links(base / e.name)) out.emplace_back(base / e.name, text::path_text(e.name));
  }
  return out;
}

std::optional<std::string> log_minecraft(const std::optional<LogVersions>& v) {
  return v ? std::optional(v->minecraft) : std::nullopt;
}
std::optional<std::string> log_loader(const std::optional<LogVersions>& v) { return v ? v->loader : std::nullopt; }

void add_modrinth_app(const fs::path& appdata, std::vector<ImportInspection>& out) {
  for (const char* app : {"ModrinthApp", "com.modrinth.theseus"}) {
    for (const auto& [folder, name] : folders_in(appdata / app / "profiles")) {
      const auto versions = detect_versions_from_logs(folder);
      out.push_back(scan_game_folder("Modrinth App", name, folder, log_minecraft(versions), log_loader(versions), {}));
    }
  }
}

void add_prism(const fs::path& appdata, std::vector<ImportInspection>& out) {
  const fs::path base = appdata / "PrismLauncher" / "instances";
  for (const auto& e : readable_entries(base)) {
    const fs::path entry = base / e.name;
    fs::path game;
    if (is_folder_following_links(entry / ".minecraft"))
      game = entry / ".minecraft";
    else if (is_folder_following_links(entry / "minecraft"))
      game = entry / "minecraft";
    else
      continue;
    std::vector<std::string> notes;
    const formats::MmcPack pack = read_or_note(
        [&] { return formats::read_mmc_pack(read_text(entry / "mmc-pack.json").value_or("")); }, notes);
    auto loader = formats::component_version(pack, "net.fabricmc.fabric-loader");
    if (!loader && (formats::component_version(pack, "net.minecraftforge") ||
                    formats::component_version(pack, "net.neoforged")))
      notes.emplace_back(kForgeNote);
    std::string name = text::path_text(e.name);
    if (auto cfg = formats::instance_cfg_name(read_text(entry / "instance.cfg").value_or(""))) name = std::move(*cfg);
    out.push_back(scan_game_folder("Prism", std::move(name), game, formats::component_version(pack, "net.minecraft"),
                                   std::move(loader), std::move(notes)));
  }
}

void add_curseforge(const fs::path& home, std::vector<ImportInspection>& out) {
  for (const auto& [folder, folder_name] : folders_in(home / "curseforge" / "minecraft" / "Instances")) {
    std::vector<std::string> notes;
    const formats::CurseForgeInstance instance = read_or_note(
        [&] { return formats::read_curseforge_instance(read_text(folder / "minecraftinstance.json").value_or("")); },
        notes);
    std::optional<std::string> loader;
    const std::optional<std::string> loader_name =
        instance.base_mod_loader ? instance.base_mod_loader->loader_name() : std::nullopt;
    if (loader_name) {
      if (loader_name->starts_with("fabric-")) {
        const std::string rest = loader_name->substr(7);
        loader = rest.substr(0, rest.find('-'));
      } else {
        notes.emplace_back(kForgeNote);
      }
    }
    auto summary = scan_game_folder("CurseForge", instance.name.value_or(folder_name), folder, instance.game_version,
                                    std::move(loader), std::move(notes));
    if (has_content(summary)) out.push_back(std::move(summary));
  }
}

void add_lunar(const fs::path& home, std::vector<ImportInspection>& out) {
  for (const auto& [profile, name] : folders_in(home / ".lunarclient" / "profiles")) {
    LunarDirs dirs = lunar_profile_dirs(profile);
    const auto logs = detect_versions_from_logs(profile);
    std::optional<std::string> minecraft = logs ? std::optional(logs->minecraft)
                                           : dirs.minecraft ? dirs.minecraft
                                                            : version_from_name(name);
    std::vector<std::string> notes{std::string(kLunarNote)};
    if (dirs.game != profile) notes.emplace_back(kGlobalFolderNote);
    // The mods are the profile's own (or its version folder's), wherever the game folder is.
    auto summary = scan_game_folder("Lunar", fmt::format("Lunar {}", name), dirs.game, std::move(minecraft),
                                    log_loader(logs), std::move(notes), count_mod_jars(dirs.mods));
    summary.path = text::path_text(profile);
    if (has_content(summary)) out.push_back(std::move(summary));
  }
}

void add_feather(const fs::path& appdata, std::vector<ImportInspection>& out) {
  for (const auto& [folder, name] : folders_in(appdata / ".feather" / "user-mods")) {
    // The folder is a mods folder; its jars alone decide.
    const std::uint64_t jars = count_switched_on_jars(folder);
    if (jars == 0) continue;
    out.push_back(scan_game_folder("Feather", fmt::format("Feather {}", name), folder, version_from_name(name),
                                   "fabric", {std::string(kFeatherNote)}, jars));
  }
}

void add_official(std::vector<ImportInspection>& out) {
  const auto folder = official_minecraft_dir();
  if (!folder || !is_folder_following_links(*folder)) return;
  const auto versions = detect_versions_from_logs(*folder);
  auto summary = scan_game_folder("Minecraft", ".minecraft folder", *folder, log_minecraft(versions),
                                  log_loader(versions), {std::string(kSharedFolderNote)});
  if (has_content(summary)) out.push_back(std::move(summary));
}

}  // namespace

std::optional<fs::path> official_minecraft_dir() {
  if (auto v = platform::env_var("APPDATA")) {
    if (v->empty()) return std::nullopt;
    return fs::path(*v) / ".minecraft";
  }
  if (auto home = non_empty_env_path("HOME")) return *home / ".minecraft";
  return std::nullopt;
}

std::vector<ImportInspection> find_other_launchers() {
  const auto appdata = data_base();
  const auto home = home_base();
  std::vector<ImportInspection> out;
  if (appdata) add_modrinth_app(*appdata, out);
  if (appdata) add_prism(*appdata, out);
  if (home) add_curseforge(*home, out);
  if (home) add_lunar(*home, out);
  if (appdata) add_feather(*appdata, out);
  add_official(out);
  return out;
}

LunarDirs lunar_profile_dirs(const fs::path& profile) {
  const fs::path mods = profile / "mods";
  const std::uint64_t direct = count_mod_jars(mods);
  std::vector<std::string> versions;
  for (const auto& e : readable_entries(mods)) {
    const std::string name = text::path_text(e.name);
    if (name.starts_with("fabric-") && is_folder_following_links(mods / e.name)) versions.push_back(e.name.native());
  }
  std::sort(versions.begin(), versions.end());
  LunarDirs out;
  if (!versions.empty() && direct == 0) {
    out.mods = mods / versions.back();
    out.minecraft = text::lossy_utf8(std::string_view(versions.back()).substr(7));
  } else {
    out.mods = mods;
  }
  if (is_file_following_links(profile / "options.txt") || is_folder_following_links(profile / "config")) {
    out.game = profile;
  } else if (auto official = official_minecraft_dir(); official && is_folder_following_links(*official)) {
    out.game = *official;
  } else {
    out.game = profile;
  }
  return out;
}

std::optional<std::string> version_from_name(std::string_view name) {
  const std::string_view head = name.substr(0, name.find_first_of(" -_"));
  if (head.empty() || head.front() < '0' || head.front() > '9' || head.find('.') == std::string_view::npos)
    return std::nullopt;
  for (char c : head)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
  return std::string(head);
}

}  // namespace tw::importers
