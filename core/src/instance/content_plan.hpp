#pragma once
// What a run planned in an instance's record: the content entries an install
// writes before their files come, kept beside the record (never in it) in
// ".tarnwick/planned-{token}.json", one file per run, under the record's
// lock. The run's token is the proof the start-up sweep needs: an entry is
// forgotten only where a run now gone planned it and its file never came.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/meta.hpp"

namespace tw::instance {

// One planned entry: which build the record was to name, and the folder of
// its kind as it was when the plan was made (device and inode), so that a
// folder moved away, replaced or not mounted now proves nothing.
struct PlannedEntry {
  std::string project_id;
  std::string version_id;
  std::uint64_t folder_dev = 0;
  std::uint64_t folder_ino = 0;

  bool operator==(const PlannedEntry&) const = default;
};

// By content key.
using PlannedEntries = std::map<std::string, PlannedEntry>;

// The plan of `ref` under `key` ("{kind folder}/{name}") of the instance in
// `instance_dir`, with its kind's folder as it is now (device and inode 0
// when that is not a real folder there: absence can then never be proven).
PlannedEntry planned_entry(const std::filesystem::path& instance_dir, std::string_view key,
                                          const ContentRef& ref);

// Where the plan of the run marked `mark` lies.
std::filesystem::path content_plan_path(const std::filesystem::path& instance_dir, std::string_view mark);

// Writes the plan of the run marked `mark` (atomically), or removes it when
// `entries` is empty. The caller holds the record's lock. Throws tw::Error
// when it cannot be written, so an install never runs unplanned.
void write_content_plan(const std::filesystem::path& instance_dir, std::string_view mark,
                        const PlannedEntries& entries);

// A run's plan as read back.
struct ContentPlan {
  std::string mark;  // the run's token
  PlannedEntries entries;
};

// Every plan of the instance in `instance_dir` marked by a run's token; a
// plan that cannot be read is left out, and so is any other file. Never
// fails.
std::vector<ContentPlan> read_content_plans(const std::filesystem::path& instance_dir) noexcept;

}  // namespace tw::instance
