#pragma once
// The page's views of an instance's folders: a summary of eight well-known
// folders (entries and bytes), the plain listing of one of them, and the
// safe way from a folder name and a file name sent by the page to one path
// inside the instance. Also moving one such entry to the Trash. Only reads
// the disk, apart from the move; links are never followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::content {

// One entry of a folder listing.
struct FileEntry {
  std::string name;
  bool is_dir = false;  // false for a link of any kind
  std::uint64_t size = 0;  // a folder's: everything inside it
  std::uint64_t modified_ms = 0;  // 0 before 1970

  bool operator==(const FileEntry&) const = default;
};
TW_RECORD(FileEntry, TW_REQ(name), TW_REQ(is_dir), TW_REQ(size), TW_REQ(modified_ms))

// One row of the folder summary.
struct FolderGroup {
  std::string name;
  std::string label;
  std::uint64_t count = 0;  // entries directly inside, launcher jars in `mods` not counted
  std::uint64_t bytes = 0;  // everything inside, launcher jars included

  bool operator==(const FolderGroup&) const = default;
};
TW_RECORD(FolderGroup, TW_REQ(name), TW_REQ(label), TW_REQ(count), TW_REQ(bytes))

// Fails with "unknown folder {folder}" unless `folder` is one of the eight
// names (exact case): mods, resourcepacks, shaderpacks, saves, config,
// screenshots, logs, crash-reports.
void check_instance_folder(std::string_view folder);

// The instance folder joined with `folder` (checked as above) and, when
// given, with `name` (one plain file name, else "bad file name: {}").
std::filesystem::path instance_file_path(const std::filesystem::path& instance_dir, std::string_view folder,
                                         const std::optional<std::string>& name);

// The entries of one of the eight folders, folders first, then by lower-cased
// name (a stable sort); a folder that cannot be listed gives none. Launcher
// jars in `mods` are left out. Only an unknown folder name fails.
std::vector<FileEntry> list_folder_files(const std::filesystem::path& instance_dir, std::string_view folder);

// The eight rows in their fixed order, each present also for a missing folder.
std::vector<FolderGroup> summarize_folders(const std::filesystem::path& instance_dir);

// Bytes of the file at `path`, or of everything inside the folder there; a
// link counts 0 and is never followed, whatever cannot be read counts 0.
std::uint64_t folder_size(const std::filesystem::path& path);

// Moves entry `name` of `folder` (a file, or a folder with everything in it)
// to the Trash. The instance folder or `folder` being a link: "The {folder}
// folder is a link to another place; nothing is moved to the Trash from
// there." Nothing there (a link counting by its target): "{name} is no
// longer there"; a mount point or an entry otherwise in use (the system's
// EBUSY): `kCannotMove`; another refused move: "move {name} to the Trash"
// over the reason.
void recycle_instance_file(const std::filesystem::path& instance_dir, std::string_view folder,
                           const std::string& name);

}  // namespace tw::content
