#include "instance/content_plan.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/run_mark.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnFolder = ".tarnwick";
constexpr std::string_view kPlanPrefix = "planned-";
constexpr std::string_view kPlanSuffix = ".json";
// Far above any real plan (a pack's few hundred entries).
constexpr std::uint64_t kMaxPlanBytes = 4 * 1024 * 1024;

// The run's token in a plan's file name; none for any other name.
std::optional<std::string_view> plan_mark(std::string_view name) {
  if (!name.starts_with(kPlanPrefix) || !name.ends_with(kPlanSuffix)) return std::nullopt;
  name.remove_prefix(kPlanPrefix.size());
  name.remove_suffix(kPlanSuffix.size());
  return name;
}

}  // namespace

PlannedEntry planned_entry(const fs::path& instance_dir, std::string_view key, const ContentRef& ref) {
  PlannedEntry none{ref.project_id, ref.version_id, 0, 0};
  const auto slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0) return none;
  struct stat st {};
  if (::lstat((instance_dir / std::string(key.substr(0, slash))).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return none;
  return PlannedEntry{ref.project_id, ref.version_id, static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)};
}

fs::path content_plan_path(const fs::path& instance_dir, std::string_view mark) {
  return instance_dir / std::string(kOwnFolder) / fmt::format("{}{}{}", kPlanPrefix, mark, kPlanSuffix);
}

void write_content_plan(const fs::path& instance_dir, std::string_view mark, const PlannedEntries& entries) {
  const fs::path path = content_plan_path(instance_dir, mark);
  if (entries.empty()) {
    platform::remove_file(path);
    return;
  }
  // Keys are bytes and the plan is text: percent-encoded, as the record's
  // own reader never sees them.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, entry] : entries)
    list.push_back({{"key", text::percent_encode_segment(key)},
                    {"project_id", text::percent_encode_segment(entry.project_id)},
                    {"version_id", text::percent_encode_segment(entry.version_id)},
                    {"folder_dev", entry.folder_dev},
                    {"folder_ino", entry.folder_ino}});
  const fs::path folder = path.parent_path();
  if (platform::node_info(folder).kind != platform::NodeKind::directory) {
    if (platform::node_info(folder).kind != platform::NodeKind::none)
      throw make_error("{} is not a folder", text::path_text(folder));
    platform::create_directories(folder);
  }
  files::write_atomic(path, nlohmann::json{{"entries", std::move(list)}}.dump());
}

std::vector<ContentPlan> read_content_plans(const fs::path& instance_dir) noexcept {
  std::vector<ContentPlan> out;
  try {
    const fs::path folder = instance_dir / std::string(kOwnFolder);
    if (platform::node_info(folder).kind != platform::NodeKind::directory) return out;
    for (const auto& e : platform::list_directory(folder)) {
      if (e.kind != platform::NodeKind::file) continue;
      const auto mark = plan_mark(e.name.native());
      if (!mark || files::whose_mark(*mark) == files::Whose::not_a_mark) continue;
      try {
        const auto value = nlohmann::json::parse(platform::read_regular_file(folder / e.name, kMaxPlanBytes));
        ContentPlan plan{std::string(*mark), {}};
        for (const auto& item : value.at("entries"))
          plan.entries[text::percent_decode(item.at("key").get<std::string>())] =
              PlannedEntry{text::percent_decode(item.at("project_id").get<std::string>()),
                           text::percent_decode(item.at("version_id").get<std::string>()),
                           item.at("folder_dev").get<std::uint64_t>(), item.at("folder_ino").get<std::uint64_t>()};
        out.push_back(std::move(plan));
      } catch (...) {
        // A damaged plan proves nothing.
      }
    }
  } catch (...) {
  }
  return out;
}

}  // namespace tw::instance
