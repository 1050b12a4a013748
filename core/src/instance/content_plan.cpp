/*
 * Keeps one small JSON file per run that says which content entries the run planned and which
 * folders they were meant for. planned_entry takes the folders' identity from the disk,
 * write_content_plan stores a set of such entries or removes the file, and read_content_plans
 * gathers the plans back. Keys and ids are percent-encoded on writing and decoded on reading, so
 * the two sides must change together. Writing throws on failure, while reading leaves out what it
 * cannot use.
 */
#include "instance/content_plan.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/run_mark.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "record/record.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnFolder = ".tarnwick";
constexpr std::string_view kPlanPrefix = "planned-";
constexpr std::string_view kPlanSuffix = ".json";
// Far above any real plan (a pack's few hundred entries).
constexpr std::uint64_t kMaxPlanBytes = 4 * 1024 * 1024;
// Values, all told, in a plan read back: a real one has a few thousand.
constexpr std::uint64_t kMaxPlanValues = 200'000;

// The plan as its file holds it. Keys are bytes and the plan is text: they
// are percent-encoded, as the record's own reader never sees them. Fields in
// byte order, as plans were first written.
struct PlanItem {
  // write_content_plan fills these by position. Swapping two fields of the same type here still
  // compiles there and stores each under the other's name.
  std::uint64_t folder_dev = 0;
  std::uint64_t folder_ino = 0;
  bool folder_link = false;
  std::uint64_t instance_dev = 0;
  std::uint64_t instance_ino = 0;
  std::string key;
  std::string project_id;
  std::string version_id;
};
TW_RECORD(PlanItem, TW_REQ(folder_dev), TW_REQ(folder_ino), TW_DEF(folder_link, false), TW_DEF(instance_dev, 0),
          TW_DEF(instance_ino, 0), TW_REQ(key), TW_REQ(project_id), TW_REQ(version_id));

struct PlanFile {
  std::vector<PlanItem> entries;
};
TW_RECORD(PlanFile, TW_REQ(entries));

// The run's token in a plan's file name; none for any other name.
std::optional<std::string_view> plan_mark(std::string_view name) {
  // The prefix holds no "." and so cannot overlap the suffix, which is why both can be cut without
  // a length test. "planned-.json" gives an empty mark, left for the caller to judge.
  if (!name.starts_with(kPlanPrefix) || !name.ends_with(kPlanSuffix)) return std::nullopt;
  name.remove_prefix(kPlanPrefix.size());
  name.remove_suffix(kPlanSuffix.size());
  return name;
}

}  // namespace

PlannedEntry planned_entry(const fs::path& instance_dir, std::string_view key, const ContentRef& ref) {
  // "mods/a.jar" gives the folder "mods". A key that starts with "/" would name the instance's own
  // folder as the kind's folder, so it is refused like one without a slash.
  const auto slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0) throw make_error("bad content key: {}", key);
  const fs::path folder = instance_dir / std::string(key.substr(0, slash));
  struct stat own {};
  struct stat reached {};
  struct stat instance {};
  // The folder a download into it writes in, through a link if need be.
  if (::lstat(folder.c_str(), &own) != 0 || ::stat(folder.c_str(), &reached) != 0 || !S_ISDIR(reached.st_mode) ||
      ::stat(instance_dir.c_str(), &instance) != 0)
    throw make_error("{} is not a folder", text::path_text(folder));
  // Device and inode come from the folder reached, the link flag from the name itself. A "mods"
  // that links to another disk is recorded with that disk's numbers and true; a link that leads
  // nowhere has already thrown above.
  return PlannedEntry{ref.project_id,
                      ref.version_id,
                      static_cast<std::uint64_t>(reached.st_dev),
                      static_cast<std::uint64_t>(reached.st_ino),
                      S_ISLNK(own.st_mode),
                      static_cast<std::uint64_t>(instance.st_dev),
                      static_cast<std::uint64_t>(instance.st_ino)};
}

fs::path content_plan_path(const fs::path& instance_dir, std::string_view mark) {
  return instance_dir / std::string(kOwnFolder) / fmt::format("{}{}{}", kPlanPrefix, mark, kPlanSuffix);
}

void write_content_plan(const fs::path& instance_dir, std::string_view mark, const PlannedEntries& entries) {
  const fs::path path = content_plan_path(instance_dir, mark);
  // Returns before the folder step, so clearing a plan does not create the record's folder.
  if (entries.empty()) {
    platform::remove_file(path);
    return;
  }
  PlanFile file;
  // The map is walked in key order, so equal entries are written in equal order.
  for (const auto& [key, entry] : entries)
    file.entries.push_back({entry.folder_dev, entry.folder_ino, entry.folder_link, entry.instance_dev,
                            entry.instance_ino, text::percent_encode_segment(key),
                            text::percent_encode_segment(entry.project_id),
                            text::percent_encode_segment(entry.version_id)});
  const fs::path folder = path.parent_path();
  // The folder is created only where nothing has its name; anything else found there is refused,
  // not replaced.
  if (platform::node_info(folder).kind != platform::NodeKind::directory) {
    if (platform::node_info(folder).kind != platform::NodeKind::none)
      throw make_error("{} is not a folder", text::path_text(folder));
    platform::create_directories(folder);
  }
  files::write_atomic(path, record::write_json(file));
}

std::vector<ContentPlan> read_content_plans(const fs::path& instance_dir) noexcept {
  std::vector<ContentPlan> out;
  // The function is noexcept, so an exception that got out would end the program. The inner catch
  // gives up one plan and goes on; the outer one ends the listing and keeps the plans gathered so
  // far.
  try {
    const fs::path folder = instance_dir / std::string(kOwnFolder);
    if (platform::node_info(folder).kind != platform::NodeKind::directory) return out;
    for (const auto& e : platform::list_directory(folder)) {
      if (e.kind != platform::NodeKind::file) continue;
      const auto mark = plan_mark(e.name.native());
      // Judged by name before anything is opened, so other files in the folder are not read.
      if (!mark || files::whose_mark(*mark) == files::Whose::not_a_mark) continue;
      try {
        const auto file = record::read_json<PlanFile>(platform::read_regular_file(folder / e.name, kMaxPlanBytes),
                                                      {.positions = false, .max_items = kMaxPlanValues});
        // The mark is only a view into the listed name, so the plan takes a copy that outlives the
        // loop.
        ContentPlan plan{std::string(*mark), {}};
        // Should two items decode to the same key, the later one wins.
        for (const auto& item : file.entries)
          plan.entries[text::percent_decode(item.key)] =
              PlannedEntry{text::percent_decode(item.project_id), text::percent_decode(item.version_id),
                           item.folder_dev, item.folder_ino, item.folder_link, item.instance_dev, item.instance_ino};
        // Added only after the last item, so a plan that throws halfway is left out whole and
        // never returned in part.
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
