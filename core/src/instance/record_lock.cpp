/*
 * Serialises work on each instance's record and keeps count of the content entries that running
 * jobs have planned. Where both are needed, the instance's lock is taken before `plans_mu_`;
 * keeping that order everywhere prevents a deadlock. Each change to the plan table is followed by
 * writing the instance's whole remaining plan to disk, under both locks.
 */
#include "instance/record_lock.hpp"

#include <utility>

#include "files/data_dir.hpp"
#include "files/run_mark.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> RecordLocks::lock(std::string_view id) {
  std::mutex* mu = nullptr;
  {
    // The table's mutex covers only the lookup. Waiting for the instance happens after it is
    // released, so a long job on one instance does not hold up locking another. The pointer stays
    // good because map nodes do not move.
    std::lock_guard table(table_mu_);
    auto it = locks_.find(id);
    if (it == locks_.end()) it = locks_.try_emplace(std::string(id)).first;
    mu = &it->second;
  }
  return std::unique_lock<std::mutex>(*mu);
}

// Taking `owner_` leaves the source with null, so its destructor releases nothing and each hold is
// counted down once.
RecordLocks::PlanHold::PlanHold(PlanHold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      dir_(std::move(other.dir_)),
      id_(std::move(other.id_)),
      keys_(std::move(other.keys_)) {}

RecordLocks::PlanHold& RecordLocks::PlanHold::operator=(PlanHold&& other) noexcept {
  if (this != &other) {
    // The plan held so far is given up first, which takes that instance's lock; the assigning
    // thread must not be holding it.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    dir_ = std::move(other.dir_);
    id_ = std::move(other.id_);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

RecordLocks::PlanHold::~PlanHold() { release(); }

// Runs from the destructor, so no exception may leave it. The hold keeps a plain pointer to its
// `RecordLocks`, which must outlive it.
void RecordLocks::PlanHold::release() noexcept {
  if (owner_ == nullptr) return;
  RecordLocks& owner = *std::exchange(owner_, nullptr);
  try {
    auto held = owner.lock(id_);
    std::lock_guard hold(owner.plans_mu_);
    auto table = owner.plans_.find(id_);
    if (table == owner.plans_.end()) return;
    for (const auto& key : keys_) {
      const auto it = table->second.find(key);
      // If two jobs planned the same key, `holds` is 2: the first release leaves 1 and the entry
      // stays in the plan, the second reaches 0 and removes it.
      if (it != table->second.end() && --it->second.holds <= 0) table->second.erase(it);
    }
    const PlannedEntries left = owner.run_plan(id_);
    if (left.empty()) owner.plans_.erase(table);
    write_content_plan(dir_, files::run_token(), left);
  } catch (...) {
    // Left on disk, the plan is a gone run's at the next start, which
    // forgets only entries whose files never came.
  }
}

PlannedEntries RecordLocks::run_plan(const std::string& id) const {
  PlannedEntries out;
  if (const auto table = plans_.find(id); table != plans_.end())
    for (const auto& [key, planned] : table->second) out.emplace(key, planned.entry);
  return out;
}

RecordLocks::PlanHold RecordLocks::plan_content(const fs::path& instance_dir, std::string_view id,
                                                const std::map<std::string, ContentRef>& entries) {
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, PlannedEntry>> made;
  for (const auto& [key, ref] : entries) made.emplace_back(key, planned_entry(instance_dir, key, ref));
  const std::string run(files::run_token());
  auto held = lock(id);
  std::lock_guard hold(plans_mu_);
  auto& table = plans_[std::string(id)];
  // Copied before the counts change, so that a failed write can restore both the counts and any
  // entry of another job that this plan replaced.
  const auto before = table;
  for (auto& [key, entry] : made) {
    Planned& planned = table[key];
    ++planned.holds;
    planned.entry = std::move(entry);
    keys.push_back(key);
  }
  try {
    // Writes the plans of all running jobs on this instance, not just the new entries, since the
    // file holds one combined plan.
    write_content_plan(instance_dir, run, run_plan(std::string(id)));
  } catch (...) {
    table = before;
    throw;
  }
  return PlanHold(this, instance_dir, std::string(id), std::move(keys));
}

InstanceMeta update_instance_meta(RecordLocks& locks, const fs::path& data_root,
                                  std::string_view id,
                                  const std::function<void(InstanceMeta&)>& change) {
  const fs::path dir = files::instance_dir(data_root, id);
  auto held = locks.lock(id);
  InstanceMeta meta = read_instance_meta(dir);
  // `change` runs with the instance's lock held, so it must not lock the same id again, nor plan
  // content or drop a hold for it.
  change(meta);
  write_instance_meta(dir, meta);
  return meta;
}

InstanceMeta read_instance_meta_locked(RecordLocks& locks, const fs::path& data_root,
                                       std::string_view id) {
  const fs::path dir = files::instance_dir(data_root, id);
  auto held = locks.lock(id);
  return read_instance_meta(dir);
}

}  // namespace tw::instance
