#include "importers/mod_matching.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/await.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "content/catalogue_install.hpp"
#include "content/game_versions.hpp"
#include "files/data_dir.hpp"
#include "importers/pack_import.hpp"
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

// Only a text under depends.minecraft narrows the versions: a list, a number
// or a document that is not an object accepts every version.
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

// How a jar left to its own metadata ends: not a Fabric mod, made for other
// game versions, copied into the instance's mods folder, or left out because
// a file of its name is already there (nothing is said of that).
struct Judged {
  enum Outcome { not_fabric, other_versions, copied, already_there } outcome;
  FabricFacts facts;
};

Judged bring_when_it_fits(const fs::path& jar, const fs::path& mods_dir, std::string_view minecraft) {
  auto facts = fabric_facts(jar);
  if (!facts) return {Judged::not_fabric, {}};
  if (!content::version_matches(facts->minecraft, minecraft)) return {Judged::other_versions, std::move(*facts)};
  const fs::path target = mods_dir / jar.filename();
  if (exists_at(target)) return {Judged::already_there, std::move(*facts)};
  platform::copy_regular_file(jar, target);
  return {Judged::copied, std::move(*facts)};
}

struct SourceJars {
  JarsBySha1 enabled;
  std::vector<fs::path> switched_off;
};

SourceJars list_source(const fs::path& source) {
  std::vector<FolderJar> listed;
  try {
    listed = list_folder_jars(source);
  } catch (const Error&) {
    return {};  // a folder that cannot be listed holds nothing to bring
  }
  SourceJars jars;
  std::vector<fs::path> enabled;
  for (auto& jar : listed) {
    if (files::is_launcher_jar(jar.name)) continue;
    (jar.switched_off ? jars.switched_off : enabled).push_back(std::move(jar.path));
  }
  jars.enabled = hash_jars(enabled);
  return jars;
}

}  // namespace

std::vector<FolderJar> list_folder_jars(const fs::path& folder) {
  std::vector<FolderJar> jars;
  for (const auto& entry : platform::list_readable_entries(folder)) {
    // Only regular files are jars: a FIFO named like one would block.
    if (entry.kind != platform::NodeKind::file) continue;
    std::string name = text::path_text(entry.name);
    const bool switched_off = name.ends_with(kSwitchedOffSuffix);
    if (!switched_off && !name.ends_with(kJarSuffix)) continue;
    jars.push_back({folder / entry.name, std::move(name), switched_off});
  }
  return jars;
}

JarsBySha1 hash_jars(const std::vector<fs::path>& jars) {
  JarsBySha1 by_sha1;
  std::string buf(256 * 1024, '\0');
  for (const auto& jar : jars) {
    // The system's reason stays under the jar's name: the user must learn
    // whether the file is locked, gone or not theirs to read.
    std::string sha1 = tw::context(fmt::format("cannot read {}", text::path_text(jar.filename())), [&] {
      platform::File in = platform::File::open_for_reading(jar, platform::File::Links::follow);
      digest::Hasher hasher(digest::Algorithm::sha1);
      while (const std::size_t n = in.read_some(buf.data(), buf.size())) hasher.update({buf.data(), n});
      return hasher.finish_hex();
    });
    by_sha1[std::move(sha1)] = jar;
  }
  return by_sha1;
}

CatalogueMatch sort_by_catalogue(const JarsBySha1& jars, const std::map<std::string, modrinth::Version>& known) {
  CatalogueMatch match;
  for (const auto& [sha1, path] : jars) {
    const auto found = known.find(sha1);
    if (found == known.end()) {
      match.unknown.push_back(path);
      continue;
    }
    match.projects.push_back(found->second.project_id);
    match.jar_of_project[found->second.project_id] = path;
  }
  return match;
}

asio::awaitable<CatalogueMatch> match_with_catalogue(modrinth::Catalogue catalogue, const JarsBySha1& jars) {
  std::vector<std::string> hashes;
  hashes.reserve(jars.size());
  for (const auto& [sha1, path] : jars) hashes.push_back(sha1);
  const auto known = co_await modrinth::versions_by_hashes(std::move(catalogue), std::move(hashes));
  co_return sort_by_catalogue(jars, known);
}

asio::awaitable<void> match_imported_mods(modrinth::Catalogue catalogue, asio::thread_pool& pool, fs::path source,
                                          fs::path instance_dir, instance::InstanceMeta& meta, ImportResult& result,
                                          report::JobProgress& progress) {
  report::set_job_stage(progress, "Matching mods with Modrinth");
  auto list = [&source] { return list_source(source); };
  const SourceJars jars = co_await async::run_blocking(pool, std::move(list));
  const fs::path mods_dir = instance_dir / "mods";

  if (!jars.switched_off.empty()) {
    auto keep_off = [&jars, &mods_dir, &meta, &result] {
      platform::create_directories(mods_dir);
      std::size_t kept_off = 0;
      for (const auto& jar : jars.switched_off) {
        const Judged judged = bring_when_it_fits(jar, mods_dir, meta.minecraft);
        const std::string file_name = text::path_text(jar.filename());
        if (judged.outcome == Judged::not_fabric) {
          result.skipped.emplace_back(file_name, "Not a Fabric mod (switched off in the other launcher)");
        } else if (judged.outcome == Judged::other_versions) {
          result.skipped.emplace_back(file_name, fmt::format("Made for Minecraft {} (switched off in the other launcher)",
                                                             judged.facts.minecraft));
        } else if (judged.outcome == Judged::copied) {
          ++kept_off;
        }
      }
      if (kept_off > 0)
        result.copied.push_back(fmt::format("{} mods that were switched off, still switched off", kept_off));
    };
    co_await async::run_blocking(pool, std::move(keep_off));
  }

  if (jars.enabled.empty()) co_return;

  std::optional<CatalogueMatch> matched;
  try {
    matched = co_await match_with_catalogue(catalogue, jars.enabled);
  } catch (const Error&) {
    // Offline or a catalogue fault: every jar is judged by its own metadata.
  } catch (const nlohmann::json::exception&) {
  }
  if (!matched) matched = sort_by_catalogue(jars.enabled, {});
  std::vector<fs::path> left_over = std::move(matched->unknown);

  std::set<std::string> titles_before;
  for (const auto& [key, ref] : meta.content) titles_before.insert(ref.title);

  const std::vector<std::string> unresolved =
      co_await content::install_modrinth_content(catalogue, pool, instance_dir, std::move(matched->projects), meta,
                                              progress, instance::ContentKind::mod, true);

  for (const auto& [key, ref] : meta.content) {
    if (ref.kind == instance::ContentKind::mod && !titles_before.contains(ref.title)) {
      result.downloaded.push_back(ref.title);
    }
  }
  for (const auto& id : unresolved) {
    const auto jar = matched->jar_of_project.find(id);
    if (jar != matched->jar_of_project.end()) left_over.push_back(jar->second);
  }

  auto bring = [&left_over, &mods_dir, &meta, &result] {
    platform::create_directories(mods_dir);
    for (const auto& jar : left_over) {
      const Judged judged = bring_when_it_fits(jar, mods_dir, meta.minecraft);
      const std::string file_name = text::path_text(jar.filename());
      if (judged.outcome == Judged::not_fabric) {
        result.skipped.emplace_back(
            file_name, "Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar");
      } else if (judged.outcome == Judged::other_versions) {
        result.skipped.emplace_back(file_name, fmt::format("Made for Minecraft {}, and no build for {} was found on Modrinth",
                                                           judged.facts.minecraft, meta.minecraft));
      } else if (judged.outcome == Judged::copied) {
        result.copied_mods.push_back(judged.facts.name);
      }
    }
  };
  co_await async::run_blocking(pool, std::move(bring));
}

}  // namespace tw::importers
