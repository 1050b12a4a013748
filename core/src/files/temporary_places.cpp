/*
 * Ties folders on disk to the entries of `kTemporaryPlaces` from both ends. `open_temporary_place`
 * starts from a folder's path, checks its text against the table and only then opens it;
 * `for_each_temporary_place` starts from the table and lets `Walk` expand each entry into the
 * folders that exist. Both open the data folder once by path and go down from there one step at a
 * time, relative to a folder already held open.
 */
#include "files/temporary_places.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/plain_path.hpp"
#include "platform/file_tree.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> steps_of(std::string_view path) {
  std::vector<std::string_view> steps;
  while (!path.empty()) {
    const auto slash = path.find('/');
    steps.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return steps;
}

bool matches(const TemporaryPlace& place, const std::vector<std::string_view>& rel) {
  const std::vector<std::string_view> steps = steps_of(place.path);
  if (rel.size() < steps.size() || (!place.whole_tree && rel.size() != steps.size())) return false;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i] != "*" && steps[i] != rel[i]) return false;
  return true;
}

TakenMarks marks_of(const TemporaryPlace& place) {
  return place.launchers_alone ? TakenMarks::tokens_and_process_ids : TakenMarks::tokens;
}

using Visit = std::function<void(const platform::Folder&, const fs::path&, TakenMarks)>;

struct Walk {
  const Visit& visit;
  const std::function<bool()>& stopped;
  TakenMarks marks = TakenMarks::tokens;

  bool stop() const { return stopped && stopped(); }

  // `root` and every folder below it, with a stack of its own (a deep tree
  // cannot exhaust the thread's); a folder is opened only when its turn
  // comes, so few are open at once.
  void tree(platform::Folder root, const fs::path& path) const {
    // Waiting siblings share one open parent, so a queued folder costs a name and a path but no
    // descriptor of its own.
    struct Pending {
      std::shared_ptr<const platform::Folder> parent;
      fs::path name;
      fs::path path;
    };
    std::vector<Pending> pending;
    auto enter = [&](std::shared_ptr<const platform::Folder> folder, const fs::path& at) {
      visit(*folder, at, marks);
      std::vector<platform::DirEntry> entries;
      try {
        entries = platform::list_directory(*folder);
      } catch (...) {
        return;
      }
      for (auto& e : entries)
        if (e.kind == platform::NodeKind::directory) pending.push_back({folder, e.name, at / e.name});
    };
    enter(std::make_shared<const platform::Folder>(std::move(root)), path);
    while (!pending.empty() && !stop()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      std::shared_ptr<const platform::Folder> folder;
      try {
        folder = std::make_shared<const platform::Folder>(platform::Folder::open_in(*next.parent, next.name));
      } catch (...) {
        continue;  // gone, or a link put in its place since the listing
      }
      // Drops this child's hold before going deeper, so the parent closes once its last waiting
      // child has been opened.
      next.parent.reset();
      enter(std::move(folder), next.path);
    }
  }

  // Recursion goes no deeper than the steps of the pattern; what lies below a whole tree is left
  // to `tree`.
  void place(const platform::Folder& folder, const fs::path& path, const std::vector<std::string_view>& steps,
             std::size_t at, bool whole_tree) const {
    if (stop()) return;
    if (at == steps.size()) {
      if (!whole_tree) {
        visit(folder, path, marks);
        return;
      }
      try {
        // `tree` takes over the folder it is given, while `folder` is only borrowed here, so a
        // second handle to the same folder is opened through ".".
        tree(platform::Folder::open_in(folder, "."), path);
      } catch (...) {
      }
      return;
    }
    std::vector<fs::path> names;
    if (steps[at] == "*") {
      try {
        for (auto& e : platform::list_directory(folder))
          if (e.kind == platform::NodeKind::directory) names.push_back(std::move(e.name));
      } catch (...) {
        return;
      }
    } else {
      names.emplace_back(std::string(steps[at]));
    }
    for (const auto& name : names) {
      if (stop()) return;
      platform::Folder next;
      try {
        next = platform::Folder::open_in(folder, name);
      } catch (...) {
        continue;  // missing, or a link: not entered
      }
      place(next, path / name, steps, at + 1, whole_tree);
    }
  }
};

}  // namespace

std::optional<HeldPlace> open_temporary_place(const fs::path& data_dir, const fs::path& folder) {
  const std::string_view root = data_dir.native();
  const std::string_view at = folder.native();
  if (!is_plain_absolute(root) || !is_plain_absolute(at)) return std::nullopt;
  std::vector<std::string_view> rel;
  if (at != root) {
    // With root "/data", "/data2/x" shares the prefix but has "2" where the slash must be. The
    // index is in range, since a text that begins with the root and differs from it is longer.
    if (!at.starts_with(root) || at[root.size()] != '/') return std::nullopt;
    rel = steps_of(at.substr(root.size() + 1));
  }
  bool placed = false;
  // When several places match, one that is not the launcher's alone is enough to narrow the marks
  // to tokens.
  bool alone = true;  // by every place it is one of
  for (const auto& place : kTemporaryPlaces) {
    if (!matches(place, rel)) continue;
    placed = true;
    alone = alone && place.launchers_alone;
  }
  if (!placed) return std::nullopt;
  try {
    platform::Folder held = platform::Folder::open(data_dir);
    for (const std::string_view step : rel) held = platform::Folder::open_in(held, fs::path(std::string(step)));
    return HeldPlace{std::move(held), alone ? TakenMarks::tokens_and_process_ids : TakenMarks::tokens};
  } catch (...) {
    return std::nullopt;
  }
}

void for_each_temporary_place(const fs::path& data_dir, const Visit& visit, const std::function<bool()>& stopped) {
  platform::Folder root;
  try {
    root = platform::Folder::open(data_dir);
  } catch (...) {
    return;
  }
  // Places are walked in table order, each from the same open root, and `stopped` is asked again
  // before each one.
  for (const auto& place : kTemporaryPlaces) {
    const Walk walk{visit, stopped, marks_of(place)};
    if (walk.stop()) return;
    walk.place(root, data_dir, steps_of(place.path), 0, place.whole_tree);
  }
}

}  // namespace tw::files
