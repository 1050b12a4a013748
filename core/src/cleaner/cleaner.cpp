/*
 * Finds files that no instance refers to and deletes the groups asked for. A scan first gathers
 * what the instances use, as path keys of single files and of whole folders, then walks the shared
 * folders and lists what those keys do not cover. The storage report sums up such a scan, while
 * the clean-up runs its own and deletes from that, so it does not depend on an earlier report. One
 * instance whose launch description cannot be read cuts the scan down to old logs.
 */
#include "cleaner/cleaner.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::cleaner {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

constexpr std::int64_t kDayMs = 86'400'000;

// The entries of `folder`, or none when it cannot be listed; entries that
// cannot be read are passed over.
std::vector<platform::DirEntry> entries_of(const fs::path& folder) {
  // A folder that cannot be listed looks the same as an empty one here. Pruning must tell the two
  // apart and so does its own listing.
  try {
    return platform::list_readable_entries(folder);
  } catch (const Error&) {
    return {};
  }
}

// A missing path is not a link; callers go on to list it and find nothing.
bool is_link(const fs::path& p) { return platform::node_info(p).kind == NodeKind::link; }

// A shared folder or one of an instance's folders is walked only when it is
// not itself a link: a link there would lead the clean-up out of the data
// directory as surely as one further down.
void collect_unless_link(const fs::path& folder, std::vector<CleanupFile>& list) {
  if (!is_link(folder)) collect_files(folder, list);
}

// Matching by key means a file stays out of the clean-up even if the instance spells its path with
// other slashes or letter case.
void drop_used(std::vector<CleanupFile>& files, const std::unordered_set<std::string>& used) {
  std::erase_if(files, [&](const CleanupFile& f) { return used.contains(path_key(f.path)); });
}

// True when `path` lies below `root`, comparing path keys component by
// component; the rest of `path` then starts at `rest`.
bool lies_below(const fs::path& path, const fs::path& root, fs::path::const_iterator& rest) {
  // With root /d/runtimes, the path /d/runtimes/java-21/bin/java leaves `rest` at java-21, while
  // /d/runtimes2/x is not below it. `rest` is set only on success and points into `path`, which
  // must outlive it.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || path_key(*p) != path_key(*r)) return false;
  }
  if (p == path.end()) return false;
  rest = p;
  return true;
}

// Strictly below, on the real paths: both are canonical.
bool strictly_below(const fs::path& path, const fs::path& root) {
  // Canonical paths have one spelling, so parts are compared exactly and not by key. Equal paths
  // give false, as nothing is left after the root.
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end() && !p->empty();
}

struct Instance {
  fs::path folder;
  std::string name;
};

std::vector<Instance> instance_folders(const fs::path& data_dir) {
  std::vector<Instance> out;
  const fs::path instances = files::instances_dir(data_dir);
  if (is_link(instances)) return out;
  for (const auto& e : entries_of(instances)) {
    if (e.kind != NodeKind::directory) continue;  // links are reported as links
    out.push_back({instances / e.name, text::path_text(e.name)});
  }
  return out;
}

CleanupGroup group(std::string id, std::string label, std::string detail) {
  return {std::move(id), std::move(label), std::move(detail), {}};
}

}  // namespace

// "Versions\1.21" and "versions/1.21" share one key. Where a file system tells case apart, two
// such files also share it, and use of one keeps both.
std::string path_key(const fs::path& p) {
  std::string t = text::path_text(p);
  std::replace(t.begin(), t.end(), '\\', '/');
  return text::to_lower(t);
}

void collect_files(const fs::path& folder, std::vector<CleanupFile>& list) {
  for (const auto& e : entries_of(folder)) {
    const fs::path path = folder / e.name;
    switch (e.kind) {
      case NodeKind::link:
      case NodeKind::none:
        break;
      case NodeKind::directory:
        collect_files(path, list);
        break;
      case NodeKind::file:
      case NodeKind::other: {
        // The size as the folder's own entry gives it; the file is not opened.
        const platform::NodeInfo info = platform::node_info(path);
        // Asked again after the listing: something that has since vanished or turned into a folder
        // or link is dropped.
        if (info.kind == NodeKind::file || info.kind == NodeKind::other) list.push_back({path, info.size});
        break;
      }
    }
  }
}

CleanupScan scan_cleanup(const fs::path& data_dir) {
  const fs::path versions = files::versions_dir(data_dir);
  const fs::path libraries = files::libraries_dir(data_dir);
  const fs::path assets = files::assets_dir(data_dir);
  const fs::path runtimes = files::runtimes_dir(data_dir);
  const std::vector<Instance> instances = instance_folders(data_dir);

  CleanupScan scan;
  // Files are matched one by one for libraries and assets; folders are matched whole for versions
  // and runtimes.
  std::unordered_set<std::string> used;
  std::unordered_set<std::string> used_folders;
  bool fast_java = false;
  for (const Instance& inst : instances) {
    // A failure here only leaves the flag as it was. The launch description read next decides
    // whether the shared folders can be checked.
    try {
      if (instance::read_instance_meta(inst.folder).fast_java) fast_java = true;
    } catch (const Error&) {
    }
    instance::InstanceSpec spec;
    try {
      spec = instance::read_instance_spec(inst.folder);
    } catch (const Error&) {
      // The first such instance gives the note its name. Its needs are unknown, so the note later
      // keeps the shared groups out of the scan.
      if (!scan.note)
        scan.note = fmt::format("{} is not installed yet, so shared game files were not checked.", inst.name);
      continue;
    }
    for (const auto& entry : spec.classpath) used.insert(path_key(entry));
    used.insert(path_key(spec.game_jar));
    for (const auto& file : spec.index) used.insert(path_key(file.path));
    // The index file is found by its id: id 17 keeps indexes/17.json.
    used.insert(path_key(assets / "indexes" / (spec.asset_index + ".json")));
    fs::path::const_iterator rest;
    // Keeps the whole runtime, not just the program: runtimes/java-21/bin/java keeps
    // runtimes/java-21. A Java outside the runtimes folder adds nothing.
    if (lies_below(spec.java, runtimes, rest)) used_folders.insert(path_key(runtimes / *rest));
    if (spec.game_jar.has_parent_path()) used_folders.insert(path_key(spec.game_jar.parent_path()));
  }

  CleanupGroup logs = group("logs", "Old logs and crash reports", fmt::format("Older than {} days", kLogAgeDays));
  // 30 days are 2,592,000,000 ms, more than a 32-bit int holds; the 64-bit day constant makes the
  // product 64-bit too.
  const std::int64_t cutoff_ms = system_clock().unix_ms() - kLogAgeDays * kDayMs;
  // Called on both ways out of the scan, each time before `logs` is moved into the result.
  auto collect_logs = [&] {
    for (const Instance& inst : instances) {
      for (const char* sub : {"logs", "crash-reports"}) {
        std::vector<CleanupFile> found;
        collect_unless_link(inst.folder / sub, found);
        for (auto& f : found) {
          // The collected entry holds no time, so the file is asked again. One exactly at the
          // cutoff is kept, and latest.log is kept at any age.
          const platform::NodeInfo info = platform::node_info(f.path);
          if (info.kind == NodeKind::none) continue;
          if (static_cast<std::int64_t>(info.mtime_ms) >= cutoff_ms) continue;
          if (f.path.filename() == "latest.log") continue;
          logs.files.push_back(std::move(f));
        }
      }
    }
  };

  // What an unread instance needs could be among the shared files, so only the logs are offered.
  if (scan.note) {
    collect_logs();
    scan.groups.push_back(std::move(logs));
    return scan;
  }

  CleanupGroup old_versions =
      group("versions", "Old Minecraft versions", "Game files for versions no instance uses");
  if (!is_link(versions)) {
    for (const auto& e : entries_of(versions)) {
      // A link is skipped like the links further down; a plain file holds
      // no version.
      if (e.kind != NodeKind::directory) continue;
      const fs::path entry = versions / e.name;
      if (used_folders.contains(path_key(entry))) continue;
      const std::string name = text::path_text(e.name);
      bool in_use = false;
      // A loader's folder need not be the one holding the game jar, so it is recognised by the
      // name built from an instance's settings: loader L for game 1.21.1 keeps
      // fabric-loader-L-1.21.1.
      for (const Instance& inst : instances) {
        try {
          const instance::InstanceMeta meta = instance::read_instance_meta(inst.folder);
          if (name == fmt::format("fabric-loader-{}-{}", meta.fabric_loader, meta.minecraft)) {
            in_use = true;
            break;
          }
        } catch (const Error&) {
        }
      }
      if (!in_use) collect_files(entry, old_versions.files);
    }
  }

  CleanupGroup old_libraries =
      group("libraries", "Unused libraries", "Libraries of old Minecraft, Fabric and Java versions");
  collect_unless_link(libraries, old_libraries.files);
  drop_used(old_libraries.files, used);

  CleanupGroup old_assets = group("assets", "Unused game assets", "Sounds and languages only old versions used");
  // The link test looks at a path's last part only, so a link at assets itself would go unnoticed
  // when testing objects or indexes. Other folders in assets are not offered.
  if (!is_link(assets)) {
    collect_unless_link(assets / "objects", old_assets.files);
    collect_unless_link(assets / "indexes", old_assets.files);
  }
  drop_used(old_assets.files, used);

  CleanupGroup old_java = group("java", "Unused Java", "Java versions no instance needs");
  if (!is_link(runtimes)) {
    for (const auto& e : entries_of(runtimes)) {
      if (e.kind == NodeKind::link || e.kind == NodeKind::none) continue;
      const fs::path entry = runtimes / e.name;
      if (used_folders.contains(path_key(entry))) continue;
      // One instance with fast_java is enough to keep these runtimes, even when no launch
      // description points into them.
      if (fast_java && text::path_text(e.name).find("-25.") != std::string::npos) continue;
      if (e.kind == NodeKind::directory) {
        collect_files(entry, old_java.files);
        continue;
      }
      // A loose archive or a left-over file.
      const platform::NodeInfo info = platform::node_info(entry);
      if (info.kind == NodeKind::file) old_java.files.push_back({entry, info.size});
    }
  }

  collect_logs();
  scan.groups.push_back(std::move(old_versions));
  scan.groups.push_back(std::move(old_libraries));
  scan.groups.push_back(std::move(old_assets));
  scan.groups.push_back(std::move(old_java));
  scan.groups.push_back(std::move(logs));
  return scan;
}

// The total comes from a separate walk of the data directory and includes files in use, so it is
// not the sum of the groups.
StorageReport storage_report(const fs::path& data_dir) {
  CleanupScan scan = scan_cleanup(data_dir);
  StorageReport report;
  for (const CleanupGroup& g : scan.groups) {
    StorageGroup out{g.id, g.label, g.detail, 0, g.files.size()};
    for (const CleanupFile& f : g.files) out.bytes += f.size;
    report.groups.push_back(std::move(out));
  }
  std::vector<CleanupFile> everything;
  collect_files(data_dir, everything);
  for (const CleanupFile& f : everything) report.total_bytes += f.size;
  report.note = std::move(scan.note);
  return report;
}

// Takes group ids, not paths, so a caller cannot name a file to delete. An id that the fresh scan
// did not produce has no effect.
std::uint64_t run_cleanup(const fs::path& data_dir, const std::vector<std::string>& chosen) {
  const CleanupScan scan = scan_cleanup(data_dir);
  std::error_code ec;
  const fs::path real_root = fs::canonical(data_dir, ec);
  std::uint64_t freed = 0;
  // Without a real root there is nothing to compare against, so no file is deleted and 0 is
  // returned; pruning still runs.
  if (!ec) {
    for (const CleanupGroup& g : scan.groups) {
      if (std::find(chosen.begin(), chosen.end(), g.id) == chosen.end()) continue;
      for (const CleanupFile& f : g.files) {
        // Checked on the real folder just before the deletion, so a folder
        // swapped for a link since the scan cannot lead outside.
        const fs::path real_parent = fs::canonical(f.path.parent_path(), ec);
        if (ec || !strictly_below(real_parent, real_root)) continue;
        if (platform::remove_file(real_parent / f.path.filename())) freed += f.size;
      }
    }
  }
  // Runs whichever groups were chosen. The result is ignored, so the four folders themselves stay
  // even when empty.
  for (const fs::path& folder : {files::versions_dir(data_dir), files::libraries_dir(data_dir),
                                 files::assets_dir(data_dir), files::runtimes_dir(data_dir)}) {
    if (!is_link(folder)) prune_empty_dirs(folder);
  }
  return freed;
}

bool prune_empty_dirs(const fs::path& folder) {
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(folder);
  } catch (const Error&) {
    // Contents that cannot be listed count as not empty, which keeps the folder and those above
    // it.
    return false;
  }
  bool empty = true;
  for (const auto& e : entries) {
    // A file or a link keeps this folder, but the loop goes on so that empty folders beside it are
    // still pruned.
    if (e.kind != NodeKind::directory) {
      empty = false;
      continue;
    }
    const fs::path sub = folder / e.name;
    // The call empties the lower levels before this one is removed: for a/b/c with nothing in c, c
    // goes first, then b.
    if (prune_empty_dirs(sub)) {
      platform::remove_empty_directory(sub);  // a failure leaves the flag as it was
    } else {
      empty = false;
    }
  }
  return empty;
}

}  // namespace tw::cleaner
