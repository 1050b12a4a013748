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
// its kind as it was when the plan was made (device and inode, and whether
// it was reached through a link), with the instance's own folder, so that a
// folder moved away, replaced or not mounted now proves nothing, and a copy
// of the whole data folder (other inodes everywhere) is told from that.
struct PlannedEntry {
  std::string project_id;
  std::string version_id;
  std::uint64_t folder_dev = 0;
  std::uint64_t folder_ino = 0;
  bool folder_link = false;
  // 0 in plans that did not record it: those are taken to be of the folder
  // they lie in.
  std::uint64_t instance_dev = 0;
  std::uint64_t instance_ino = 0;

  bool operator==(const PlannedEntry&) const = default;
};

// By content key.
using PlannedEntries = std::map<std::string, PlannedEntry>;

// The plan of `ref` under `key` ("{kind folder}/{name}") of the instance in
// `instance_dir`, with its kind's folder and the instance's folder as they
// are now. A kind's folder that is a link is recorded as the folder it
// leads to (where the files go). Throws tw::Error when the kind's folder is
// no folder at all: a plan of an unknown folder could never be settled.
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
// plan that cannot be read (larger than a plan can be, not the plan's JSON,
// more values or nesting than the record reader's bounds) is left out, and
// so is any other file. Never fails.
std::vector<ContentPlan> read_content_plans(const std::filesystem::path& instance_dir) noexcept;

}  // namespace tw::instance
