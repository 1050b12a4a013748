/*
 * Builds every path from one fixed table of folder names and reads listings, counts and sizes from
 * the disk anew on each call, with no state kept in between. `instance_file_path` is the gate that
 * the listing and the move to the Trash pass first, while the summary takes its names straight
 * from the table. `folder_size` serves both the summary rows and the directories within a listing.
 * A folder that fails to list becomes an empty result, whereas a failed move is reported.
 */
#include "content/folder_views.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "content/content_files.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "platform/trash.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using platform::NodeKind;

namespace {

struct KnownFolder {
  // Both the directory's name on disk and the key callers pass; `label` is only copied into the
  // summary row.
  std::string_view name;
  std::string_view label;
};

// The summary rows follow this order, and the name check accepts exactly these names, so an entry
// added here also becomes listable and open to the move to the Trash.
constexpr std::array<KnownFolder, 8> kFolders{{
    {"mods", "Mods"},
    {"resourcepacks", "Resource packs"},
    {"shaderpacks", "Shader packs"},
    {"saves", "Worlds"},
    {"config", "Config"},
    {"screenshots", "Screenshots"},
    {"logs", "Logs"},
    {"crash-reports", "Crash reports"},
}};

// Callers cannot tell a folder that failed to list from an empty one. Exceptions other than
// `Error` still pass through.
std::vector<platform::DirEntry> entries_or_none(const fs::path& dir) {
  try {
    return platform::list_readable_entries(dir);
  } catch (const Error&) {
    return {};
  }
}

bool skipped_in(std::string_view folder, const std::string& name) { return folder == "mods" && files::is_launcher_jar(name); }

}  // namespace

void check_instance_folder(std::string_view folder) {
  if (std::none_of(kFolders.begin(), kFolders.end(), [&](const KnownFolder& f) { return f.name == folder; }))
    throw make_error("unknown folder {}", folder);
}

fs::path instance_file_path(const fs::path& instance_dir, std::string_view folder,
                            const std::optional<std::string>& name) {
  check_instance_folder(folder);
  fs::path path = instance_dir / std::string(folder);
  if (name) {
    // Checked before the join, because `/=` with an absolute path would drop the instance folder
    // and ".." would climb out of it.
    check_file_name(*name);
    path /= *name;
  }
  return path;
}

std::uint64_t folder_size(const fs::path& path) {
  // A walk with its own stack: a deep tree cannot exhaust the thread's.
  std::uint64_t total = 0;
  std::vector<fs::path> pending{path};
  while (!pending.empty()) {
    // Moved out before `pop_back` destroys the element; the pushes below may also reallocate the
    // vector.
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    const platform::NodeInfo info = platform::node_info(at);
    // Skipping links keeps the walk finite, as a link back to a parent would be pushed again and
    // again.
    if (info.kind == NodeKind::none || info.kind == NodeKind::link) continue;
    if (info.kind != NodeKind::directory) {
      // Only non-directories add bytes: a 100-byte file beside a subfolder holding a 50-byte file
      // gives 150.
      total += info.size;
      continue;
    }
    for (auto& entry : entries_or_none(at)) pending.push_back(at / entry.name);
  }
  return total;
}

std::vector<FileEntry> list_folder_files(const fs::path& instance_dir, std::string_view folder) {
  const fs::path dir = instance_file_path(instance_dir, folder, std::nullopt);
  std::vector<FileEntry> rows;
  for (const auto& entry : entries_or_none(dir)) {
    // This text is for display and sorting. The path below uses the entry's own name, since a name
    // that is not valid UTF-8 would no longer lead to its file after the lossy conversion.
    std::string name = text::lossy_utf8(entry.name.native());
    if (skipped_in(folder, name)) continue;
    const fs::path path = dir / entry.name;
    const platform::NodeInfo info = platform::node_info(path);
    if (info.kind == NodeKind::none) continue;  // gone since the listing
    const bool is_dir = info.kind == NodeKind::directory;
    rows.push_back({std::move(name), is_dir, is_dir ? folder_size(path) : info.size, info.mtime_ms});
  }
  // Sorts pairs of lower-cased name and row index, so each name is lowered once. The comparator
  // reads `rows`, which must stay untouched until the sort is done. Files "b.jar" and "A.jar" with
  // a folder "Zed" come out as Zed, A.jar, b.jar.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(text::to_lower(rows[i].name), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = rows[a.second].is_dir;
    const bool b_dir = rows[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return text::compare_bytes(a.first, b.first) < 0;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(rows.size());
  for (const auto& [lower, i] : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::vector<FolderGroup> summarize_folders(const fs::path& instance_dir) {
  std::vector<FolderGroup> rows;
  for (const KnownFolder& f : kFolders) {
    const fs::path dir = instance_dir / std::string(f.name);
    std::uint64_t count = 0;
    // Entries are judged by name alone, so a listed link counts here although it adds no bytes.
    for (const auto& entry : entries_or_none(dir))
      if (!skipped_in(f.name, text::lossy_utf8(entry.name.native()))) ++count;
    rows.push_back({std::string(f.name), std::string(f.label), count, folder_size(dir)});
  }
  return rows;
}

void recycle_instance_file(const fs::path& instance_dir, std::string_view folder, const std::string& name) {
  const fs::path path = instance_file_path(instance_dir, folder, name);
  // As in the clean-up: a folder that is a link leads out of the data folder,
  // and nothing from there is moved to the Trash.
  for (const fs::path& step : {instance_dir, instance_dir / std::string(folder)}) {
    if (platform::node_info(step).kind == NodeKind::link)
      throw make_error("The {} folder is a link to another place; nothing is moved to the Trash from there.",
                       text::path_text(step.filename()));
  }
  if (!platform::path_exists_following_links(path)) throw make_error("{} is no longer there", name);
  try {
    context(fmt::format("move {} to the Trash", name), [&] { platform::move_to_trash(path); });
  } catch (const Error& e) {
    // Relies on the system error number surviving the wrapping done by `context`.
    if (e.sys_errno() == EBUSY) throw make_error(kCannotMove, name);
    throw;
  }
}

}  // namespace tw::content
