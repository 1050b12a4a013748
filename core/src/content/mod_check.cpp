/*
 * Judges whether an instance's mods fit together and returns the findings as a list. An instance's
 * record and description give the game, loader and Java versions, which go into one table of ids
 * and versions, followed by whatever the scanned jars provide. The rules run only after that table
 * and the list of mods are complete, so a mod's requirement can be met by a jar listed after it.
 * Each rule appends to the same vector, so the order of the calls is the order of the findings.
 */
#include "content/mod_check.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "content/mod_metadata.hpp"
#include "content/version_predicates.hpp"
#include "version/rules.hpp"

namespace tw::content {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDefaultJava = 21;
constexpr std::uint32_t kFastJava = 25;

struct RendererConflict {
  std::string_view first;
  std::string_view second;
  std::string_view reason;
};
// A row applies only when mods with both ids are present, and its reason becomes the start of the
// message. The order within a row sets the order of the files in the finding.
constexpr RendererConflict kRendererConflicts[] = {
    {"optifabric", "sodium", "OptiFine and Sodium both replace the renderer"},
    {"optifabric", "iris", "OptiFine and Iris both replace the renderer"},
    {"canvas", "sodium", "Canvas and Sodium both replace the renderer"},
};

// An id keeps the first version offered, so built-ins are never replaced
// and the jar listed first wins.
class ProvidedTable {
 public:
  void offer(const std::string& id, const std::string& version) { table_.try_emplace(id, version); }
  // The pointer leads into the table and is null when nothing offered the id.
  const std::string* find(const std::string& id) const {
    const auto it = table_.find(id);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::string> table_;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The result points into `mods`, so the vector must not change while it is in use. With several
// copies of one id, the one listed first is taken.
const ModRecord* first_with_id(const std::vector<ModRecord>& mods, std::string_view id) {
  const auto it = std::find_if(mods.begin(), mods.end(), [&](const ModRecord& m) { return m.id == id; });
  return it == mods.end() ? nullptr : &*it;
}

void duplicates(const std::vector<ModRecord>& mods, std::vector<ModProblem>& out) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const ModRecord*>> groups;
  for (const auto& mod : mods) {
    auto& group = groups[mod.id];
    // The map iterates by id, so the listing order of first copies is kept apart in `order`.
    if (group.empty()) order.push_back(mod.id);
    group.push_back(&mod);
  }
  for (const auto& id : order) {
    auto& group = groups[id];
    if (group.size() < 2) continue;
    // Sorted from lowest to highest version; copies that compare equal stay in listing order.
    std::stable_sort(group.begin(), group.end(), [](const ModRecord* a, const ModRecord* b) {
      return compare_versions(a->version, b->version) < 0;
    });
    std::vector<std::string> versions;
    std::vector<std::string> files;
    for (const ModRecord* copy : group) versions.push_back(copy->version);
    // The last copy, the highest version, is left out because it is the one to keep: 1.2, 1.0 and
    // 1.1 sort to 1.0, 1.1, 1.2, and the files of 1.0 and 1.1 are named.
    for (std::size_t i = 0; i + 1 < group.size(); ++i) files.push_back(group[i]->file);
    out.push_back({"duplicate",
                   fmt::format("{} is installed {} times ({}). Keep one.", group.front()->name, group.size(),
                               joined(versions, ", ")),
                   std::move(files)});
  }
}

void requirements(const ModRecord& mod, const std::vector<ModRecord>& mods, const ProvidedTable& table,
                  std::string_view game_version, std::uint32_t java_major, std::vector<ModProblem>& out) {
  for (const auto& dep : mod.depends) {
    // A dependency on `fabric` is looked up, and named in the message, as `fabric-api`.
    const std::string id = dep.id == "fabric" ? std::string("fabric-api") : dep.id;
    // The table also holds built-ins and ids provided by nested jars, so a dependency can be met
    // without a mod record of its own.
    const std::string* installed = table.find(id);
    if (!installed) {
      out.push_back({"missing", fmt::format("{} needs {}, which is not installed.", mod.name, id), {mod.file}});
      continue;
    }
    if (version_predicates_match(*installed, dep.requirements)) continue;
    const std::string wanted = joined(dep.requirements, " or ");
    if (id == "java") {
      out.push_back({"missing",
                     fmt::format("{} needs Java {}, and this instance runs Java {}.", mod.name, wanted, java_major),
                     {mod.file}});
    } else if (id == "minecraft") {
      out.push_back({"minecraft",
                     fmt::format("{} is made for Minecraft {}, and this instance is {}.", mod.name, wanted,
                                 game_version),
                     {mod.file}});
    } else {
      out.push_back({"missing",
                     fmt::format("{} needs {} {}, and {} is installed.", mod.name, id, wanted, *installed),
                     {mod.file}});
    }
  }
  for (const auto& broken : mod.breaks) {
    if (broken.id == "minecraft") continue;
    const std::string* installed = table.find(broken.id);
    if (!installed || !version_predicates_match(*installed, broken.requirements)) continue;
    // An id that is only built in or provided has no record here; the message then shows the bare
    // id and only the declaring mod's file is listed.
    const ModRecord* other = first_with_id(mods, broken.id);
    ModProblem problem{"breaks",
                       fmt::format("{} does not work with {}.", mod.name, other ? other->name : broken.id),
                       {mod.file}};
    if (other) problem.files.push_back(other->file);
    out.push_back(std::move(problem));
  }
}

}  // namespace

std::vector<ModProblem> check_mods_compat(ModMetadataCache& cache, const fs::path& instance_dir,
                                          std::string_view game_version,
                                          std::string_view loader_version, std::uint32_t java_major) {
  // Built-ins go in before the scan because the first offer wins: a jar that provides `minecraft`
  // cannot change the version the others are judged against.
  ProvidedTable table;
  table.offer("minecraft", std::string(game_version));
  table.offer("fabricloader", std::string(loader_version));
  table.offer("fabric-loader", std::string(loader_version));
  table.offer("mixinextras", "0.5.0");
  table.offer("java", std::to_string(java_major));

  std::vector<ModRecord> mods;
  for (auto& jar : scan_mod_jars(cache, instance_dir)) {
    for (const auto& [id, version] : jar.provides) table.offer(id, version);
    mods.push_back(std::move(jar.mod));
  }

  // From here `mods` stays unchanged, since the rules hold pointers into it.
  std::vector<ModProblem> out;
  duplicates(mods, out);
  for (const auto& mod : mods) requirements(mod, mods, table, game_version, java_major, out);
  for (const auto& row : kRendererConflicts) {
    const ModRecord* first = first_with_id(mods, row.first);
    const ModRecord* second = first_with_id(mods, row.second);
    if (first && second)
      out.push_back({"breaks", fmt::format("{}: turn one of them off.", row.reason), {first->file, second->file}});
  }
  return out;
}

std::vector<ModProblem> check_instance_mods(ModMetadataCache& cache, const fs::path& instance_dir) {
  // Read outside the `try` below, so a failure here reaches the caller instead of falling back to
  // a default.
  const instance::InstanceMeta meta = instance::read_instance_meta(instance_dir);
  std::uint32_t java = kFastJava;
  if (!meta.fast_java) {
    // Set before the `try` so that it still holds if reading the description throws; `value_or`
    // covers a description that gives no major version.
    java = kDefaultJava;
    try {
      const instance::InstanceSpec spec = instance::read_instance_spec(instance_dir);
      java = version::java_major_version(spec.java_version).value_or(kDefaultJava);
    } catch (const std::exception&) {
      // An instance not installed yet (or a damaged description) is judged as Java 21.
    }
  }
  return check_mods_compat(cache, instance_dir, meta.minecraft, meta.fabric_loader, java);
}

}  // namespace tw::content
