/*
 * Plans an unpacking in full, checks the plan for paths below a file and for free space, and only
 * then writes it. The plan's order serves both as the numbering in the path check and as the order
 * of writing.
 */
#include "packs/unpack.hpp"

#include <utility>

#include "base/error.hpp"
#include "platform/fs.hpp"

namespace tw::packs {

namespace fs = std::filesystem;

std::vector<PlannedEntry> plan_unpack(const files::ZipReader& zip, UnpackRule& rule, files::UnpackBudget* budget) {
  std::vector<PlannedEntry> plan;
  const std::uint64_t count = zip.size();
  const std::size_t passes = rule.passes();
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::uint64_t i = 0; i < count; ++i) {
      std::optional<Landing> landing = rule.land(zip, i, pass);
      // A folder without parts is the target itself and may stay; a file without parts has no name
      // to be written under.
      if (!landing || (!landing->folder && landing->parts.empty())) continue;
      // Every pass adds to the same budget, so an entry that lands in two passes is counted twice.
      if (budget != nullptr) budget->add(landing->folder ? 0 : zip.declared_size(i));
      plan.push_back({i, std::move(*landing)});
    }
  }
  return plan;
}

std::optional<std::size_t> below_a_file(const std::vector<PlannedEntry>& plan,
                                        const std::vector<std::vector<std::string>>& placed) {
  files::UnpackPaths paths;
  for (std::size_t k = 0; k < plan.size(); ++k) paths.add(plan[k].landing.parts, plan[k].landing.folder, k);
  // With three planned entries, placed[0] gets number 3.
  for (std::size_t k = 0; k < placed.size(); ++k) paths.add(placed[k], false, plan.size() + k);
  return paths.below_a_file();
}

void unpack(const files::ZipReader& zip, std::uint64_t archive_bytes, const fs::path& target, UnpackRule& rule) {
  files::UnpackBudget budget(archive_bytes, target);
  const std::vector<PlannedEntry> plan = plan_unpack(zip, rule, &budget);
  // No placed files are passed, so the number returned is a valid index into the plan.
  if (const auto below = below_a_file(plan)) throw Error(rule.below_a_file_refusal(zip, plan[*below]));
  // Needs the total of the whole plan, and runs before the target is made so that a refusal here
  // writes nothing.
  budget.check_free_space();
  platform::create_directories(target);
  for (const PlannedEntry& entry : plan) {
    const std::vector<std::string>& parts = entry.landing.parts;
    if (entry.landing.folder) {
      files::make_folders_below(target, parts, parts.size());
      continue;
    }
    // For {"mods", "a.jar"} only "mods" is made, and the last part names the file. plan_unpack
    // dropped files without parts, so the subtraction cannot wrap.
    const fs::path folder = files::make_folders_below(target, parts, parts.size() - 1);
    zip.extract_to(entry.index, folder / parts.back());
  }
}

}  // namespace tw::packs
