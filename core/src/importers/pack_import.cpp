#include "importers/pack_import.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "files/space_budget.hpp"
#include "files/zip_reader.hpp"
#include "content/mod_json.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

// The parts an entry lands at, or none when its name is unsafe.
std::optional<std::vector<std::string>> landing_parts(std::string_view stored) {
  const files::NameParts split = files::split_archive_name(stored);
  if (split.control || split.rooted || split.drive) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : split.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

void extract_zip(const fs::path& zip_path, const fs::path& dest_folder) {
  files::RegularFile file = tw::context("open the zip", [&] { return files::RegularFile::open(zip_path); });
  files::UnpackBudget budget(file.size(), dest_folder);
  const files::ZipReader zip(std::move(file));
  struct Planned {
    std::uint64_t index;
    std::vector<std::string> parts;
    bool folder;
  };
  // The whole plan is judged before anything is written.
  std::vector<Planned> plan;
  const std::uint64_t count = zip.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string stored = zip.name(i);
    if (zip.name_has_nul(i)) continue;
    auto parts = landing_parts(stored);
    if (!parts) continue;
    const bool folder_entry = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    if (!folder_entry && parts->empty()) continue;  // "a/.." names the folder itself
    budget.add(folder_entry ? 0 : zip.declared_size(i));
    plan.push_back({i, std::move(*parts), folder_entry});
  }
  files::UnpackPaths paths;
  for (std::size_t k = 0; k < plan.size(); ++k) paths.add(plan[k].parts, plan[k].folder, k);
  if (const auto below = paths.below_a_file())
    throw Error(fmt::format("unsafe path in pack: {}", text::escape_controls(zip.name(plan[*below].index))));
  budget.check_free_space();
  platform::create_directories(dest_folder);
  for (const Planned& entry : plan) {
    if (entry.folder) {
      files::make_folders_below(dest_folder, entry.parts, entry.parts.size());
      continue;
    }
    const fs::path folder = files::make_folders_below(dest_folder, entry.parts, entry.parts.size() - 1);
    zip.extract_to(entry.index, folder / entry.parts.back());
  }
}

std::optional<nlohmann::json> read_fabric_mod_json(const fs::path& jar_path) {
  return content::JarReader::open_file(jar_path).mod_json_value();
}

}  // namespace tw::importers
