#include "leftovers/leftovers.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::leftovers {
namespace {

namespace fs = std::filesystem;
using files::cache_dir;
using files::instances_dir;
using files::is_dead_temporary;
using files::write_atomic;
using platform::NodeKind;

constexpr std::uint64_t kMaxListBytes = 1024 * 1024;

bool is_folder(const fs::path& p) { return platform::node_info(p).kind == NodeKind::directory; }

bool stopped(const SweepOptions& o) { return o.stop && o.stop->load(std::memory_order_relaxed); }

// A folder this run made is its own, whatever is (not yet) inside.
bool made_by_this_run(const fs::path& folder, const SweepOptions& o) {
  if (!o.run_began) return false;
  std::error_code ec;
  const auto changed = fs::last_write_time(folder, ec);
  return ec || changed >= *o.run_began;
}

// Every folder below `root`, `root` included, with its own stack: a deep
// tree cannot exhaust the thread's. Links are not entered.
void sweep_tree(const fs::path& root, const SweepOptions& o) {
  std::vector<fs::path> pending{root};
  while (!pending.empty() && !stopped(o)) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::vector<platform::DirEntry> entries;
    try {
      entries = platform::list_directory(folder);
    } catch (...) {
      continue;
    }
    for (const auto& e : entries) {
      if (e.kind == NodeKind::directory) pending.push_back(folder / e.name);
      else if (e.kind == NodeKind::file && is_dead_temporary(e.name.native())) platform::remove_file(folder / e.name);
    }
  }
}

// An import's unpack folder is "import-{ms}-{n}" in the cache; no other
// launcher's import runs while this one holds the lock, and this run's own
// are newer than its start.
void remove_unfinished_imports(const fs::path& data_dir, const SweepOptions& o) {
  const fs::path cache = cache_dir(data_dir);
  if (!is_folder(cache)) return;
  for (const auto& e : platform::list_directory(cache)) {
    if (e.kind != NodeKind::directory || !e.name.native().starts_with("import-")) continue;
    if (stopped(o) || made_by_this_run(cache / e.name, o)) continue;
    std::error_code ignored;
    fs::remove_all(cache / e.name, ignored);  // links inside are removed, never followed
  }
}

// A creation killed after its folder was reserved and before its record
// was written leaves an empty folder that blocks nothing but shows nothing.
void remove_empty_instance_folders(const fs::path& data_dir, const SweepOptions& o) {
  const fs::path instances = instances_dir(data_dir);
  if (!is_folder(instances)) return;
  for (const auto& e : platform::list_directory(instances)) {
    if (e.kind != NodeKind::directory || stopped(o)) continue;
    const fs::path folder = instances / e.name;
    if (made_by_this_run(folder, o)) continue;
    if (platform::node_info(folder / std::string(instance::kMetaFile)).kind != NodeKind::none) continue;
    platform::remove_empty_directory(folder);  // only when nothing is inside
  }
}

std::mutex& list_mutex() {
  static std::mutex mu;
  return mu;
}

fs::path list_path(const fs::path& data_dir) { return data_dir / kExportTemporariesFile; }

// The listed paths; a list that is missing or damaged lists nothing.
std::vector<std::string> read_list(const fs::path& data_dir) {
  std::vector<std::string> out;
  try {
    const auto value = nlohmann::json::parse(platform::read_regular_file(list_path(data_dir), kMaxListBytes));
    if (!value.is_array()) return out;
    for (const auto& item : value)
      if (item.is_string()) out.push_back(text::percent_decode(item.get<std::string>()));
  } catch (...) {
  }
  return out;
}

void write_list(const fs::path& data_dir, const std::vector<std::string>& paths) {
  if (paths.empty()) {
    platform::remove_file(list_path(data_dir));
    return;
  }
  // Percent-encoded: a path is bytes, and the list is text.
  nlohmann::json value = nlohmann::json::array();
  for (const auto& p : paths) value.push_back(text::percent_encode_segment(p));
  write_atomic(list_path(data_dir), value.dump());
}

// Only a dead process's temporary, by its name, as a plain file: the list
// must not be a way to remove anything else. What this process listed (an
// export that began while the sweep ran) stays listed; the rest is done.
std::vector<std::string> remove_listed(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    const fs::path path(p);
    if (!path.is_absolute()) continue;
    if (files::is_own_temporary(path.filename().native())) {
      kept.push_back(p);
      continue;
    }
    if (!is_dead_temporary(path.filename().native())) continue;
    if (platform::node_info(path).kind == NodeKind::file) platform::remove_file(path);
  }
  return kept;
}

}  // namespace

void sweep_data_dir(const fs::path& data_dir, const SweepOptions& options) noexcept {
  try {
    sweep_tree(data_dir, options);
  } catch (...) {
  }
  try {
    remove_unfinished_imports(data_dir, options);
  } catch (...) {
  }
  try {
    remove_empty_instance_folders(data_dir, options);
  } catch (...) {
  }
  if (stopped(options)) return;
  try {
    std::lock_guard lock(list_mutex());
    write_list(data_dir, remove_listed(read_list(data_dir)));
  } catch (...) {
  }
}

void register_export_temporary(const fs::path& data_dir, const fs::path& temporary) {
  std::lock_guard lock(list_mutex());
  std::vector<std::string> paths = read_list(data_dir);
  const std::string own = fs::absolute(temporary).native();
  if (std::find(paths.begin(), paths.end(), own) == paths.end()) paths.push_back(own);
  write_list(data_dir, paths);
}

void unregister_export_temporary(const fs::path& data_dir, const fs::path& temporary) noexcept {
  try {
    std::lock_guard lock(list_mutex());
    std::vector<std::string> paths = read_list(data_dir);
    const std::string own = fs::absolute(temporary).native();
    const auto before = paths.size();
    std::erase(paths, own);
    if (paths.size() != before) write_list(data_dir, paths);
  } catch (...) {
    // Left on the list, the next start removes a file that is no longer
    // there, or a dead process's temporary.
  }
}

}  // namespace tw::leftovers
