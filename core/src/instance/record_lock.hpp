#pragma once
// One lock per instance record. A change of `tarnwick.json` is a read, a
// change in memory and a write of the whole file; two such sequences on one
// instance must not overlap, or the later write drops the earlier change.
// The application owns one `RecordLocks`; every command and job changes a
// record through `update_instance_meta`.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instance/content_plan.hpp"
#include "instance/meta.hpp"

namespace tw::instance {

class RecordLocks {
 public:
  RecordLocks() = default;
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // Holds instance `id`'s lock until the returned lock goes. Not recursive:
  // code holding it must not take it again (nor call the helpers below for
  // the same id).
  [[nodiscard]] std::unique_lock<std::mutex> lock(std::string_view id);

  // A running job's plan: the content entries (by content key) it will
  // write into instance `id`'s record before their files come, written
  // beside the record under its lock with this run's token
  // (instance/content_plan.hpp), so that a kill leaves no placed file
  // without its entry and the next start forgets only what a gone run
  // planned. Planned until the hold goes; plans of one key by two jobs add
  // up. Both take `id`'s lock: not for a caller holding it.
  class PlanHold {
   public:
    PlanHold() = default;
    PlanHold(PlanHold&& other) noexcept;
    PlanHold& operator=(PlanHold&& other) noexcept;
    PlanHold(const PlanHold&) = delete;
    PlanHold& operator=(const PlanHold&) = delete;
    ~PlanHold();

    // Leaves the plan planned for the rest of this run: what a failed job
    // leaves on record without its file is then a gone run's plan at the
    // next start, which settles it as it settles a killed run's.
    void keep_for_run() && noexcept { owner_ = nullptr; }

   private:
    friend class RecordLocks;
    PlanHold(RecordLocks* owner, std::filesystem::path dir, std::string id, std::vector<std::string> keys)
        : owner_(owner), dir_(std::move(dir)), id_(std::move(id)), keys_(std::move(keys)) {}
    void release() noexcept;
    RecordLocks* owner_ = nullptr;
    std::filesystem::path dir_;
    std::string id_;
    std::vector<std::string> keys_;
  };
  // Plans `entries` (by content key) of instance `id` in `instance_dir`. A
  // plan that cannot be written fails with its error, nothing planned.
  [[nodiscard]] PlanHold plan_content(const std::filesystem::path& instance_dir, std::string_view id,
                                      const std::map<std::string, ContentRef>& entries);

 private:
  std::mutex table_mu_;
  // Entries stay once made: one small mutex per id this run has touched, and
  // a holder's mutex can never be erased under it.
  std::map<std::string, std::mutex, std::less<>> locks_;
  struct Planned {
    int holds = 0;
    PlannedEntry entry;
  };
  // Taken under an instance's lock. By instance id, then content key: how
  // many running jobs planned it, and the last plan of it.
  std::mutex plans_mu_;
  std::map<std::string, std::map<std::string, Planned>, std::less<>> plans_;
  // This run's plan of instance `id` as the table has it; under plans_mu_.
  PlannedEntries run_plan(const std::string& id) const;
};

// Under `id`'s lock: reads the record of instance `id` in `data_root`, lets
// `change` edit it and writes it back; returns the record as written. A
// failed read, a throwing `change` or a failed write leaves the file as it
// was and passes the error on.
InstanceMeta update_instance_meta(RecordLocks& locks, const std::filesystem::path& data_root,
                                  std::string_view id,
                                  const std::function<void(InstanceMeta&)>& change);

// Reads the record of instance `id` under its lock, so it never lands between
// the read and the write of someone else's change.
InstanceMeta read_instance_meta_locked(RecordLocks& locks, const std::filesystem::path& data_root,
                                       std::string_view id);

}  // namespace tw::instance
