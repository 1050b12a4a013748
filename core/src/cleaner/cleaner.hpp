#pragma once
// The storage clean-up: measures five groups of files that no instance needs
// (old game versions, libraries, asset objects and indexes, Java runtimes,
// and the instances' old logs and crash reports) and removes the groups the
// player chooses, for good. What is in use is read afresh from every
// instance's `instance.json` and `tarnwick.json` on each call. Links are
// never followed nor listed, at any level, and nothing is deleted unless its
// real parent folder lies inside the real data directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::cleaner {

struct CleanupFile {
  std::filesystem::path path;  // the walked folder joined with the names below it
  std::uint64_t size = 0;      // as listed during the walk
};

struct CleanupGroup {
  std::string id;
  std::string label;
  std::string detail;
  std::vector<CleanupFile> files;  // in walk order
};

struct CleanupScan {
  std::vector<CleanupGroup> groups;
  // Set when some instance is not installed, so shared files were not checked.
  std::optional<std::string> note;
};

struct StorageGroup {
  std::string id;
  std::string label;
  std::string detail;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
TW_RECORD(StorageGroup, TW_REQ(id), TW_REQ(label), TW_REQ(detail), TW_REQ(bytes), TW_REQ(files))

struct StorageReport {
  std::vector<StorageGroup> groups;
  std::uint64_t total_bytes = 0;  // every file below the data directory
  std::optional<std::string> note;
};
TW_RECORD(StorageReport, TW_REQ(groups), TW_REQ(total_bytes), TW_OPT(note))

// Logs and crash reports older than this many days are offered.
inline constexpr int kLogAgeDays = 30;

// The text two paths are compared by: lossy UTF-8, '\' as '/', lower-cased.
std::string path_key(const std::filesystem::path& p);

// Appends every regular file below `folder`, at any depth, in listing order.
// Links below `folder` are skipped; a folder that cannot be listed adds
// nothing. Never fails.
void collect_files(const std::filesystem::path& folder, std::vector<CleanupFile>& list);

CleanupScan scan_cleanup(const std::filesystem::path& data_dir);
StorageReport storage_report(const std::filesystem::path& data_dir);

// Scans afresh, deletes the files of the groups named in `chosen`, prunes
// emptied folders of the four shared folders, and gives the bytes freed.
// The caller holds the shared-files lock alone.
std::uint64_t run_cleanup(const std::filesystem::path& data_dir, const std::vector<std::string>& chosen);

// Removes the empty folders below `folder`, deepest first; true when all
// `folder` held was folders that pruned down to nothing.
bool prune_empty_dirs(const std::filesystem::path& folder);

}  // namespace tw::cleaner
