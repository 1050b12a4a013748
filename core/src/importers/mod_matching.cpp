#include "importers/mod_matching.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "importers/pack_import.hpp"
#include "mods/catalogue_install.hpp"
#include "mods/content_files.hpp"
#include "mods/game_versions.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSwitchedOffSuffix = ".jar.disabled";
constexpr std::string_view kJarSuffix = ".jar";

// What a jar's own fabric.mod.json says, when it has one.
struct FabricFacts {
  std::string minecraft;  // the game-version expression; "*" when none is given as text
  std::string name;       // the mod's display name, else the file name
};

std::optional<FabricFacts> fabric_facts(const fs::path& jar) {
  const auto doc = read_fabric_mod_json(jar);
  if (!doc) return std::nullopt;
  FabricFacts facts{"*", text::path_text(jar.filename())};
  if (doc->is_object()) {
    const auto depends = doc->find("depends");
    if (depends != doc->end() && depends->is_object()) {
      const auto mc = depends->find("minecraft");
      if (mc != depends->end() && mc->is_string()) facts.minecraft = mc->get<std::string>();
    }
    const auto name = doc->find("name");
    if (name != doc->end() && name->is_string()) facts.name = name->get<std::string>();
  }
  return facts;
}

bool exists_at(const fs::path& p) { return platform::node_info(p).kind != platform::NodeKind::none; }

struct SourceJars {
  std::map<std::string, fs::path> enabled;  // by SHA-1; a later copy of the same bytes wins
  std::vector<fs::path> switched_off;
};

SourceJars list_source(const fs::path& source) {
  SourceJars jars;
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(source);
  } catch (const Error&) {
    return jars;  // a folder that cannot be listed holds nothing to bring
  }
  for (const auto& entry : entries) {
    if (entry.kind == platform::NodeKind::none || entry.kind == platform::NodeKind::directory ||
        entry.kind == platform::NodeKind::link) {
      continue;
    }
    const std::string name = text::path_text(entry.name);
    if (mods::is_launcher_jar(name)) continue;
    const fs::path path = source / entry.name;
    if (name.ends_with(kSwitchedOffSuffix)) {
      jars.switched_off.push_back(path);
    } else if (name.ends_with(kJarSuffix)) {
      jars.enabled[digest::sha1_hex(platform::read_regular_file(path))] = path;
    }
  }
  return jars;
}

}  // namespace

asio::awaitable<void> match_imported_mods(modrinth::Catalogue catalogue, asio::thread_pool& pool, fs::path source,
                                          fs::path instance_dir, instance::InstanceMeta& meta, ImportResult& result,
                                          report::JobProgress& progress) {
  report::set_job_stage(progress, "Matching mods with Modrinth");
  SourceJars jars = list_source(source);
  const fs::path mods_dir = instance_dir / "mods";

  if (!jars.switched_off.empty()) {
    platform::create_directories(mods_dir);
    std::size_t kept_off = 0;
    for (const auto& jar : jars.switched_off) {
      const std::string file_name = text::path_text(jar.filename());
      const auto facts = fabric_facts(jar);
      if (!facts) {
        result.skipped.emplace_back(file_name, "Not a Fabric mod (switched off in the other launcher)");
      } else if (mods::version_matches(facts->minecraft, meta.minecraft)) {
        const fs::path target = mods_dir / jar.filename();
        if (exists_at(target)) continue;
        platform::copy_regular_file(jar, target);
        ++kept_off;
      } else {
        result.skipped.emplace_back(
            file_name, fmt::format("Made for Minecraft {} (switched off in the other launcher)", facts->minecraft));
      }
    }
    if (kept_off > 0) result.copied.push_back(fmt::format("{} mods that were switched off, still switched off", kept_off));
  }

  if (jars.enabled.empty()) co_return;

  std::vector<std::string> hashes;
  hashes.reserve(jars.enabled.size());
  for (const auto& [sha1, path] : jars.enabled) hashes.push_back(sha1);
  std::map<std::string, modrinth::Version> known;
  try {
    known = co_await modrinth::versions_by_hashes(catalogue, std::move(hashes));
  } catch (const Error&) {
    // Offline or a catalogue fault: every jar is judged by its own metadata.
    known.clear();
  } catch (const nlohmann::json::exception&) {
    known.clear();
  }

  std::vector<std::string> projects;
  std::map<std::string, fs::path> jar_of_project;
  std::vector<fs::path> left_over;
  for (const auto& [sha1, path] : jars.enabled) {
    const auto found = known.find(sha1);
    if (found == known.end()) {
      left_over.push_back(path);
      continue;
    }
    projects.push_back(found->second.project_id);
    jar_of_project[found->second.project_id] = path;
  }

  std::set<std::string> titles_before;
  for (const auto& [key, ref] : meta.content) titles_before.insert(ref.title);

  const std::vector<std::string> unresolved = co_await mods::install_modrinth_content(
      catalogue, pool, instance_dir, std::move(projects), meta, progress, instance::ContentKind::mod, true);

  for (const auto& [key, ref] : meta.content) {
    if (ref.kind == instance::ContentKind::mod && !titles_before.contains(ref.title)) {
      result.downloaded.push_back(ref.title);
    }
  }
  for (const auto& id : unresolved) {
    const auto jar = jar_of_project.find(id);
    if (jar != jar_of_project.end()) left_over.push_back(jar->second);
  }

  platform::create_directories(mods_dir);
  for (const auto& jar : left_over) {
    const std::string file_name = text::path_text(jar.filename());
    const auto facts = fabric_facts(jar);
    if (!facts) {
      result.skipped.emplace_back(
          file_name, "Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar");
    } else if (mods::version_matches(facts->minecraft, meta.minecraft)) {
      const fs::path target = mods_dir / jar.filename();
      if (exists_at(target)) continue;
      platform::copy_regular_file(jar, target);
      result.copied_mods.push_back(facts->name);
    } else {
      result.skipped.emplace_back(file_name, fmt::format("Made for Minecraft {}, and no build for {} was found on Modrinth",
                                                         facts->minecraft, meta.minecraft));
    }
  }
}

}  // namespace tw::importers
