#pragma once
// The page's install of one catalogue project (or one chosen version of it)
// into an instance, as one background job: a shader pack first gets the Iris
// mod, then the project comes with its required dependencies. The record
// gets only the job's own changes: each step's entries before its files
// come, the rest at the end.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "modrinth/client.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::content {

struct InstallResult {
  std::string instance_id;
  std::vector<std::string> skipped;  // always empty: nothing is installed leniently here
};
TW_RECORD(InstallResult, TW_REQ(instance_id), TW_REQ(skipped))

struct InstallRequest {
  std::string id;  // the instance
  std::string project_id;
  std::optional<std::string> version_id;  // installed as "version:{id}" when given
  instance::ContentKind kind = instance::ContentKind::mod;
};

// The job's work. A failed read of the record, a failed Iris or main step
// or a failed write ends it with that error; files fetched before the
// failure stay with their entries, and entries whose files never came are
// taken out again. `locks`, `pool` and `progress` must outlive the wait.
asio::awaitable<InstallResult> install_content_task(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                    instance::RecordLocks& locks, std::filesystem::path data_root,
                                                    InstallRequest request,
                                                    std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::content
