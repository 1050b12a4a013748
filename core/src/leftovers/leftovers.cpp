#include "leftovers/leftovers.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "content/content_files.hpp"
#include "files/atomic_file.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "files/inside_folder.hpp"
#include "files/page_path.hpp"
#include "files/run_mark.hpp"
#include "files/temporary_places.hpp"
#include "instance/meta.hpp"
#include "java/install_parts.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::leftovers {
namespace {

namespace fs = std::filesystem;
using files::cache_dir;
using files::instances_dir;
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

// Only where the launcher itself writes through temporaries (the places of
// files/temporary_places.hpp): what the game and the mods keep (saves,
// config, ...) is theirs, and a name of the same form there is not the
// launcher's. No link is followed on the way.
void sweep_temporaries(const fs::path& data_dir, const SweepOptions& o) {
  files::for_each_temporary_place(
      data_dir,
      [](const platform::Folder& folder, const fs::path&, files::TakenMarks marks) {
        files::remove_ended_temporaries(folder, marks);
      },
      [&o] { return stopped(o); });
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
    platform::remove_tree(cache / e.name);  // links inside are removed, never followed
  }
}

// What a runtime install killed before its end left: its archive and its
// unpack folder, known by their names. Taken while no install of this run
// is under way, which holds the lock while it touches them.
void remove_unfinished_runtimes(const fs::path& data_dir, const SweepOptions& o) {
  const fs::path runtimes = files::runtimes_dir(data_dir);
  if (!is_folder(runtimes)) return;
  const async::Semaphore::Permit alone = java::java_install_lock().try_acquire();
  if (!alone) return;
  for (const auto& e : platform::list_directory(runtimes)) {
    if (stopped(o)) return;
    const java::InstallPart part = java::install_part(e.name.native());
    if (part == java::InstallPart::unpack_folder && e.kind == NodeKind::directory)
      platform::remove_tree(runtimes / e.name);
    else if (part == java::InstallPart::archive && e.kind == NodeKind::file)
      platform::remove_file(runtimes / e.name);
  }
}

constexpr std::uint64_t kMaxMarkerBytes = 64;

// A mark this run wrote (by the token in it, or made since the run began:
// the clock alone could be set back) belongs to a build still running. Any
// other is an earlier run's, since no other launcher runs on this data
// folder: a process id in it (an earlier version's) proves nothing either
// way.
bool own_mark(const fs::path& marker, const SweepOptions& o) {
  if (made_by_this_run(marker, o)) return true;
  try {
    return files::whose_mark(platform::read_regular_file(marker, kMaxMarkerBytes)) == files::Whose::this_run;
  } catch (...) {
    return false;
  }
}

// An instance folder is made under a mark that goes once its record is
// written, so a marked folder without a record is a build that was killed:
// removed whole. A mark beside a record is one the build had no time to take
// off. A folder with neither is empty when its build was killed between
// reserving it and marking it; one with anything in it is the user's.
void remove_unfinished_instances(const fs::path& data_dir, const SweepOptions& o) {
  const fs::path instances = instances_dir(data_dir);
  if (!is_folder(instances)) return;
  for (const auto& e : platform::list_directory(instances)) {
    if (e.kind != NodeKind::directory || stopped(o)) continue;
    const fs::path folder = instances / e.name;
    const fs::path marker = folder / std::string(files::kUnfinishedMarker);
    const bool has_record = platform::node_info(folder / std::string(instance::kMetaFile)).kind != NodeKind::none;
    if (platform::node_info(marker).kind == NodeKind::file) {
      if (own_mark(marker, o)) continue;
      if (has_record)
        platform::remove_file(marker);
      else
        platform::remove_tree(folder);
      continue;
    }
    if (has_record || made_by_this_run(folder, o)) continue;
    platform::remove_empty_directory(folder);  // only when nothing is inside
  }
}

// A record's entries whose file never came: a catalogue install plans and
// writes them before its downloads, and a kill in between leaves them naming
// nothing. Only its plan proves that; a file not seen does not.
void drop_unplaced_content(const fs::path& data_dir, const SweepOptions& o) {
  if (o.records == nullptr) return;
  const fs::path instances = instances_dir(data_dir);
  if (!is_folder(instances)) return;
  for (const auto& e : platform::list_directory(instances)) {
    if (stopped(o)) return;
    if (e.kind != NodeKind::directory || !files::is_safe_id(e.name.native())) continue;
    if (platform::node_info(instances / e.name / std::string(instance::kMetaFile)).kind != NodeKind::file) continue;
    content::drop_unplaced_entries(*o.records, data_dir, e.name.native());
  }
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

// An export never writes into the data folder, so no entry of its own lies
// there: one that does was put on the list by someone else, and removes
// nothing. Decided also by the folders themselves, the entry's as the export
// reached it against the data folder's, so no second spelling of the data
// folder (a link, a bind mount of it) leads out of it. Unsure counts as
// inside.
bool in_data_folder(const fs::path& data_dir, const fs::path& path, const platform::Folder& folder) {
  return files::inside_folder(path.parent_path(), data_dir, &folder, files::WhenUnsure::inside);
}

// Only an ended run's temporary, by its own name, as a plain file in the
// folder the export listed outside the data folder: the list must not be a
// way to remove anything else, and an entry that is not a plain path is
// refused whole. What this run listed (an export that began while the sweep
// ran) stays listed; the rest is done.
std::vector<std::string> remove_listed(const fs::path& data_dir, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    // NUL ends a path in every system call ("/x/a.txt\0/.t.1.part" names
    // a.txt), and an entry in another spelling names a folder its text does not.
    if (!files::is_plain_page_path(p)) continue;
    const fs::path path(p);
    const std::string name = path.filename().native();
    const files::Whose whose = files::temporary_owner(name);
    if (whose == files::Whose::this_run) {
      kept.push_back(p);
      continue;
    }
    if (!files::is_ended_run(whose)) continue;
    try {
      // The folder as the export reached it; the name in it is never followed.
      const platform::Folder folder = platform::Folder::open(path.parent_path());
      if (in_data_folder(data_dir, path, folder)) continue;
      if (platform::node_kind(folder, name) == NodeKind::file) platform::remove_file(folder, name);
    } catch (...) {
      // A folder that is gone took the temporary with it.
    }
  }
  return kept;
}

}  // namespace

void sweep_data_dir(const fs::path& data_dir, const SweepOptions& options) noexcept {
  for (const auto step : {&sweep_temporaries, &remove_unfinished_instances, &remove_unfinished_imports,
                          &remove_unfinished_runtimes, &drop_unplaced_content}) {
    if (stopped(options)) return;
    try {
      step(data_dir, options);
    } catch (...) {
    }
  }
  if (stopped(options) || options.exports == nullptr) return;
  try {
    TemporariesList& list = *options.exports;
    std::lock_guard lock(list.mu_);
    write_list(list.data_dir(), remove_listed(list.data_dir(), read_list(list.data_dir())));
  } catch (...) {
  }
}

void register_export_temporary(TemporariesList& list, const fs::path& temporary) {
  std::lock_guard lock(list.mu_);
  std::vector<std::string> paths = read_list(list.data_dir());
  const std::string own = fs::absolute(temporary).native();
  if (std::find(paths.begin(), paths.end(), own) == paths.end()) paths.push_back(own);
  write_list(list.data_dir(), paths);
}

void unregister_export_temporary(TemporariesList& list, const fs::path& temporary) noexcept {
  try {
    std::lock_guard lock(list.mu_);
    std::vector<std::string> paths = read_list(list.data_dir());
    const std::string own = fs::absolute(temporary).native();
    const auto before = paths.size();
    std::erase(paths, own);
    if (paths.size() != before) write_list(list.data_dir(), paths);
  } catch (...) {
    // Left on the list, the next start removes a file that is no longer
    // there, or a dead process's temporary.
  }
}

}  // namespace tw::leftovers
