/*
 * Copies chosen game settings between an instance and a shared folder inside the data directory,
 * in either direction. A fixed table maps each key to one relative path, which is the same on both
 * sides, and the key's place in that table also picks its lock. Pull and push run the same loop
 * with source and target swapped, and `sync_copy` does the work for a single file or a whole
 * folder. Turning syncing on for an instance either seeds the shared copy or backs up the
 * instance's own file.
 */
#include "files/synced.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/copy_dir.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;
using platform::NodeKind;

namespace {

struct SyncedKey {
  std::string_view key;
  std::string_view path;
};

// Each path is joined both to the shared folder and to the instance folder. The lock array takes
// its size from this table, so a new row gets its lock without further change.
constexpr std::array<SyncedKey, 5> kSyncedKeys{{
    {"options", "options.txt"},
    {"servers", "servers.dat"},
    {"resourcepacks", "resourcepacks"},
    {"commands", "command_history.txt"},
    {"hotbars", "hotbar.nbt"},
}};

// An unknown key throws, so the index returned is valid for both the table and the locks.
std::size_t key_index(std::string_view key) {
  for (std::size_t i = 0; i < kSyncedKeys.size(); ++i) {
    if (kSyncedKeys[i].key == key) return i;
  }
  throw Error(fmt::format("unknown synced setting {}", text::escape_controls(key)));
}

// One lock per key: two games that share a key and end together would
// otherwise write one shared copy (and its temporary file) at once.
std::mutex& key_lock(std::size_t index) {
  static std::array<std::mutex, kSyncedKeys.size()> locks;
  return locks[index];
}

enum class Direction { pull, push };

void sync_keys(const fs::path& data_dir, const fs::path& instance_dir,
               const std::vector<std::string>& keys, Direction direction) {
  // Keys are handled in the given order and a throw ends the loop, so keys before a failing or
  // unknown one stay copied.
  for (const auto& key : keys) {
    const std::size_t index = key_index(key);
    const fs::path rel(kSyncedKeys[index].path);
    const fs::path shared = synced_dir(data_dir) / rel;
    const fs::path own = instance_dir / rel;
    // Taken and released within one round, so a thread holds one key's lock at a time and two
    // lists in different order cannot deadlock.
    std::lock_guard lock(key_lock(index));
    if (direction == Direction::pull) {
      sync_copy(shared, own);
    } else {
      sync_copy(own, shared);
    }
  }
}

void copy_file_with_context(const fs::path& from, const fs::path& to) {
  tw::context("copy " + text::path_text(from), [&] { platform::copy_regular_file(from, to); });
}

// Adds what the target lacks and replaces files whose size differs; a
// sub-folder already at the target is not merged into.
void merge_folder(const fs::path& source, const fs::path& target) {
  // Walks the source only: what just the target holds is not visited, so nothing is removed from
  // it.
  for (const auto& entry : platform::list_directory(source)) {
    const fs::path from = source / entry.name;
    const fs::path to = target / entry.name;
    if (entry.kind == NodeKind::directory) {
      if (platform::node_info(to).kind == NodeKind::none) copy_dir_recursive(from, to);
      continue;
    }
    // Links are not followed, so a shared folder never pulls in what lies
    // outside it.
    if (entry.kind == NodeKind::link) continue;
    const platform::NodeInfo have = platform::node_info(from);
    if (have.kind == NodeKind::none) continue;  // gone since the listing
    const platform::NodeInfo there = platform::node_info(to);
    // Both sizes are read at this point; a file missing at the target is copied whatever its size.
    if (there.kind != NodeKind::none && there.size == have.size) continue;
    copy_file_with_context(from, to);
  }
}

}  // namespace

fs::path synced_path(std::string_view key) { return fs::path(kSyncedKeys[key_index(key)].path); }

// A file replaces the target as a whole, while a folder is merged into it. A source that is
// missing, a link or of another kind returns without touching the target, so pulling a key nobody
// has shared leaves the instance's own copy in place.
void sync_copy(const fs::path& source, const fs::path& target) {
  const NodeKind kind = platform::node_info(source).kind;
  if (kind == NodeKind::file) {
    if (target.has_parent_path()) platform::create_directories(target.parent_path());
    // Declared outside the lambda so that it outlives it: reading and writing errors get the "copy
    // ..." context, while `commit` below runs after that and reports its own.
    std::optional<AtomicFile> copy;
    tw::context("copy " + text::path_text(source), [&] {
      // The source itself, never a link in its place.
      platform::File in = platform::File::open_for_reading(source, platform::File::Links::refuse);
      copy.emplace(AtomicFile::create(target));
      std::string buf(128 * 1024, '\0');
      while (const std::size_t n = in.read_some(buf.data(), buf.size())) copy->write(std::string_view(buf.data(), n));
      copy->close();
    });
    copy->commit();
    return;
  }
  if (kind != NodeKind::directory) return;

  const NodeKind there = platform::node_info(target).kind;
  // Only a missing target, a folder or a link gets past this test; it stands before any folder is
  // created.
  if (there != NodeKind::none && there != NodeKind::directory && there != NodeKind::link) {
    throw Error(fmt::format("{} is a file, not a folder", text::path_text(target)));
  }
  platform::create_directories(target);
  merge_folder(source, target);
}

void pull_synced(const fs::path& data_dir, const fs::path& instance_dir,
                 const std::vector<std::string>& keys) {
  sync_keys(data_dir, instance_dir, keys, Direction::pull);
}

void push_synced(const fs::path& data_dir, const fs::path& instance_dir,
                 const std::vector<std::string>& keys) {
  sync_keys(data_dir, instance_dir, keys, Direction::push);
}

// The first instance to sync a key provides the shared copy. For a later one the shared copy wins,
// so its own file is saved first, because the next pull would replace it.
void start_syncing(const fs::path& data_dir, const fs::path& instance_dir, std::string_view key,
                   const Clock& clock) {
  const std::size_t index = key_index(key);
  const fs::path rel(kSyncedKeys[index].path);
  const fs::path shared = synced_dir(data_dir) / rel;
  const fs::path own = instance_dir / rel;
  // Held from the check to the copy, so two instances starting on the same key cannot both find
  // the shared copy missing and both seed it.
  std::lock_guard lock(key_lock(index));

  if (platform::node_info(shared).kind == NodeKind::none) {
    sync_copy(own, shared);
    return;
  }
  // A folder, a link or nothing at the instance: the next pull brings the
  // shared copy in.
  if (platform::node_info(own).kind != NodeKind::file) return;

  // With the clock at 5000 the "options" key goes to ".backups/sync-5000/options.txt", so backups
  // from different times stay apart.
  const fs::path backup = instance_dir / ".backups" / fmt::format("sync-{}", clock.unix_ms()) / rel;
  platform::create_directories(backup.parent_path());
  platform::copy_regular_file(own, backup);
}

}  // namespace tw::files
