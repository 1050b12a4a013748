/*
 * Copies outside files and folders into an instance, choosing the target folder from what each one
 * holds. `add_content_file` passes each path to `add_one`, which checks the name, resolves links
 * and hands over to `add_folder`, `add_zip` or `add_jar`. Those look for marker files and end
 * either in `refused_file_result` or in `place_content`, the one step that writes to the instance.
 * Failures travel as exceptions up to `add_content_file`, which turns them into results, so one
 * bad path does not stop the rest. The instance's record is not touched here.
 */
#include "content/dropped_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "files/copy_dir.hpp"
#include "content/content_files.hpp"
#include "content/game_versions.hpp"
#include "content/mod_json.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kUnsupported =
    "Unsupported file. Add .jar mods, .zip resource or shader packs, or world folders.";

// The last component, also of a path written with a trailing "/"; empty for
// a root.
fs::path last_component(const fs::path& path) {
  // "saves/World//" is cut to "saves/World" and gives "World"; without the cut `filename()` would
  // be empty. The size test keeps a lone "/" from becoming an empty string.
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return fs::path(text).filename();
}

struct Item {
  std::string_view folder;
  std::string_view kind;
  std::string message;
};

// The `error_code` overload makes a missing or unreadable entry count as false instead of
// throwing.
bool regular_file_in(const fs::path& dir, const char* name) {
  std::error_code ec;
  return fs::is_regular_file(dir / name, ec);
}

// The first marker found decides, so a folder with both `level.dat` and `pack.mcmeta` is placed as
// a world. Markers must sit directly in `source`; nothing deeper is searched.
AddFileResult add_folder(const fs::path& instance_dir, const fs::path& source, const std::string& name) {
  std::error_code ec;
  if (regular_file_in(source, "level.dat"))
    return place_content(instance_dir, "saves", source, name, "world", "Added as a world.");
  if (regular_file_in(source, "pack.mcmeta"))
    return place_content(instance_dir, "resourcepacks", source, name, "resourcepack", "Added as a resource pack.");
  if (fs::is_directory(source / "shaders", ec))
    return place_content(instance_dir, "shaderpacks", source, name, "shader", "Added as a shader pack.");
  return refused_file_result(source, "This folder is not a world, resource pack or shader pack.");
}

// Classifies by entry names alone, and the order of the tests matters: a zip holding both
// "shaders/" and `pack.mcmeta` is placed as a shader pack. An archive that cannot be opened
// throws, and `add_content_file` turns that into a refusal.
AddFileResult add_zip(const fs::path& instance_dir, const fs::path& source, const std::string& name) {
  const JarReader zip = JarReader::open_file(source);
  if (!zip.is_open()) throw Error(zip.open_error().empty() ? "cannot open the archive" : zip.open_error());
  const std::vector<std::string> names = zip.entry_names();
  const auto any = [&](auto&& test) { return std::any_of(names.begin(), names.end(), test); };
  if (any([](const std::string& n) { return n.starts_with("shaders/"); }))
    return place_content(instance_dir, "shaderpacks", source, name, "shader",
                         "Added as a shader pack. Shaders need Iris.");
  // Matches at any depth, since a zipped world usually has its own folder inside, as in
  // "World/level.dat".
  if (any([](const std::string& n) { return n == "level.dat" || n.ends_with("/level.dat"); }))
    return refused_file_result(source, "This is a zipped world. Unzip it, then add the world folder.");
  // An exact match, so the file must be at the root: "Pack/pack.mcmeta" does not count. With
  // "data/" entries but no "assets/" the zip is a data pack; with both it is still taken as a
  // resource pack.
  if (any([](const std::string& n) { return n == "pack.mcmeta"; })) {
    if (any([](const std::string& n) { return n.starts_with("data/"); }) &&
        !any([](const std::string& n) { return n.starts_with("assets/"); }))
      return refused_file_result(source,
                                 "This is a data pack. Data packs go inside a world: add it from the world's "
                                 "folder or when creating a world.");
    return place_content(instance_dir, "resourcepacks", source, name, "resourcepack", "Added as a resource pack.");
  }
  return refused_file_result(source,
                             "This zip is not a resource pack or shader pack (no pack.mcmeta or shaders folder).");
}

AddFileResult add_jar(const fs::path& instance_dir, std::string_view game_version, const fs::path& source,
                      const std::string& name) {
  const JarReader jar = JarReader::open_file(source);
  // Looked for before the other loaders' files, so a jar that also carries `META-INF/mods.toml` is
  // accepted as long as its Fabric metadata is readable.
  const auto text = jar.entry("fabric.mod.json", kModJsonMaxBytes);
  if (!text || !text::is_valid_utf8(*text)) {
    const std::vector<std::string> names = jar.entry_names();
    const auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (has("META-INF/neoforge.mods.toml") || has("META-INF/mods.toml"))
      return refused_file_result(source, "This is a Forge or NeoForge mod. This instance uses Fabric.");
    if (has("quilt.mod.json"))
      return refused_file_result(source, "This is a Quilt-only mod. This instance uses Fabric.");
    return refused_file_result(source, "Not a Fabric mod: the jar has no fabric.mod.json.");
  }
  json doc;
  try {
    doc = parse_mod_json(*text);
  } catch (const std::exception&) {
    doc = json();  // unreadable metadata: no name, no requirement
  }
  // The name shown falls back in steps: a string "name", else a string "id", else the file name.
  std::string display = name;
  if (doc.is_object()) {
    if (const auto it = doc.find("name"); it != doc.end() && it->is_string()) {
      display = it->get<std::string>();
    } else if (const auto id = doc.find("id"); id != doc.end() && id->is_string()) {
      display = id->get<std::string>();
    }
  }
  // The copy comes before the version check: a mismatch changes the message, while the mod stays
  // in place and `ok` stays true.
  AddFileResult result =
      place_content(instance_dir, "mods", source, name, "mod", fmt::format("Added {}.", display));
  if (result.ok) {
    if (const auto wanted = minecraft_requirement(doc); wanted && !version_matches(*wanted, game_version))
      result.message = fmt::format("Added {}, but it says it is for Minecraft {} and this instance is {}. It may not load.",
                                   display, *wanted, game_version);
  }
  return result;
}

// The entry keeps the name it was given while its content comes from the resolved path: a link
// "pack.zip" to "/data/abc" is placed as "pack.zip". The extension is judged by the given name
// too.
AddFileResult add_one(const fs::path& instance_dir, std::string_view game_version, const std::string& path_text) {
  const fs::path path(path_text);
  const std::string name = text::path_text(last_component(path));
  // A NUL would cut the path short in every system call.
  if (path_text.find('\0') != std::string::npos) return refused_file_result(path, "bad file name: " + text::escape_controls(name));
  try {
    check_file_name(name);
  } catch (const Error& e) {
    return refused_file_result(path, e.message());
  }
  // `stat` follows links, so a link to a folder is handled as a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refused_file_result(path, "cannot read " + name);
  // Work on what a link names: the copies never follow links themselves.
  std::error_code ec;
  fs::path source = fs::canonical(path, ec);
  if (ec) return refused_file_result(path, "cannot read " + name);

  if (S_ISDIR(st.st_mode)) return add_folder(instance_dir, source, name);
  // Lowercased for the suffix tests alone; the copy keeps the original spelling. "x.jar.disabled"
  // matches no suffix and is refused as unsupported.
  const std::string lower = text::to_lower(name);
  if (lower.size() < 4) return refused_file_result(path, std::string(kUnsupported));
  if (lower.ends_with(".jar")) return add_jar(instance_dir, game_version, source, name);
  if (lower.ends_with(".zip")) return add_zip(instance_dir, source, name);
  if (lower.ends_with(".mrpack"))
    return refused_file_result(path, "This is a modpack. Use New instance \u2192 Modpack file to install it.");
  return refused_file_result(path, std::string(kUnsupported));
}

}  // namespace

// A string is returned as it is, and an array is joined for display: ["1.20.1", "1.20.2"] gives
// "1.20.1 or 1.20.2". Elements that are not strings are skipped, so an array without any gives an
// empty string, not `nullopt`.
std::optional<std::string> minecraft_requirement(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto depends = doc.find("depends");
  if (depends == doc.end() || !depends->is_object()) return std::nullopt;
  const auto minecraft = depends->find("minecraft");
  if (minecraft == depends->end()) return std::nullopt;
  if (minecraft->is_string()) return minecraft->get<std::string>();
  if (!minecraft->is_array()) return std::nullopt;
  std::string out;
  for (const json& element : *minecraft) {
    if (!element.is_string()) continue;
    if (!out.empty()) out += " or ";
    out += element.get<std::string>();
  }
  return out;
}

// The empty kind marks a file that was not classified; a name clash in `place_content` does report
// its kind.
AddFileResult refused_file_result(const fs::path& path, std::string message) {
  return {text::path_text(last_component(path)), false, "", std::move(message)};
}

// Never replaces an existing entry: a taken name gives a result with `ok` false. The target folder
// is created first, so it exists even after such a refusal. Copy failures throw.
AddFileResult place_content(const fs::path& instance_dir, std::string_view folder, const fs::path& source,
                            std::string_view name, std::string_view kind, std::string_view message) {
  const fs::path target_dir = instance_dir / folder;
  platform::create_directories(target_dir);
  const fs::path target = target_dir / name;
  // A dangling link counts as taken too: a copy would write through it.
  if (platform::node_info(target).kind != platform::NodeKind::none)
    return {std::string(name), false, std::string(kind), fmt::format("{} is already in {}.", name, folder)};
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    files::copy_dir_recursive(source, target);
  } else {
    tw::context(fmt::format("copy {}", name), [&] { platform::copy_regular_file(source, target); });
  }
  return {std::string(name), true, std::string(kind), std::string(message)};
}

// Returns one result per path, in the order given. Paths are handled one after another, so of two
// files named "a.jar" from different folders the first is placed and the second is told the name
// is taken.
std::vector<AddFileResult> add_content_file(const fs::path& instance_dir, std::string_view game_version,
                                            const std::vector<std::string>& paths) {
  std::vector<AddFileResult> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    try {
      out.push_back(add_one(instance_dir, game_version, path));
    } catch (const Error& e) {
      out.push_back(refused_file_result(fs::path(path), e.message()));
    } catch (const std::exception& e) {
      out.push_back(refused_file_result(fs::path(path), e.what()));
    }
  }
  return out;
}

}  // namespace tw::content
