#include "content/install_project.hpp"

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "async/await.hpp"
#include "base/error.hpp"
#include "content/content_files.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "content/catalogue_install.hpp"
#include "instance/record_lock.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using instance::ContentKind;

namespace {

// The job's changes from `saved` to `now` written, and `now` the new base.
asio::awaitable<void> save_changes(asio::thread_pool& pool, instance::RecordLocks& locks, const fs::path& data_root,
                                   const std::string& id, instance::InstanceMeta& saved,
                                   instance::InstanceMeta now) {
  auto keep = [&] { return content::keep_own_changes(locks, data_root, id, saved, now); };
  co_await async::run_blocking(pool, std::move(keep));
  saved = std::move(now);
}

// A step's plan: its entries marked beside the record with this run's token
// (so the start-up sweep leaves them, and forgets them after a kill only if
// their files never came), then written into the record. Every one of them,
// those equal to what the job read too: a sweep may have taken a killed
// run's plan of the very same entries out meanwhile.
asio::awaitable<void> save_plan(asio::thread_pool& pool, instance::RecordLocks& locks, const fs::path& data_root,
                                const std::string& id, instance::InstanceMeta& saved, instance::InstanceMeta plan,
                                const std::vector<std::string>& keys,
                                std::vector<instance::RecordLocks::PlanHold>& plans) {
  auto write = [&] {
    const fs::path folder = files::instance_dir(data_root, id);
    std::map<std::string, instance::ContentRef> entries;
    for (const auto& key : keys)
      if (const auto it = plan.content.find(key); it != plan.content.end()) entries.emplace(key, it->second);
    plans.push_back(locks.plan_content(folder, id, entries));
    instance::update_instance_meta(locks, data_root, id, [&](instance::InstanceMeta& now) {
      content::apply_own_changes(now, folder, saved, plan);
      for (const auto& [key, ref] : entries) now.content[key] = ref;
    });
  };
  co_await async::run_blocking(pool, std::move(write));
  saved = std::move(plan);
}

}  // namespace

asio::awaitable<InstallResult> install_content_task(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                    instance::RecordLocks& locks, fs::path data_root,
                                                    InstallRequest request,
                                                    std::shared_ptr<report::JobProgress> progress) {
  const fs::path folder = files::instance_dir(data_root, request.id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta before = co_await async::run_blocking(pool, std::move(read));
  instance::InstanceMeta meta = before;

  // Each step's entries are planned and saved before its first file is
  // placed, so a launcher killed at any moment leaves no placed file without
  // its entry; an entry whose file never came goes when the job ends.
  instance::InstanceMeta saved = before;
  bool planned = false;
  // Held until the job's last write, which keeps only entries whose files
  // came: till then the start-up sweep leaves the planned ones.
  std::vector<instance::RecordLocks::PlanHold> plans;
  std::vector<std::string> planned_keys;
  BeforeDownloads save_step = [&](const instance::InstanceMeta& plan, const std::vector<std::string>& keys) {
    planned = true;
    planned_keys.insert(planned_keys.end(), keys.begin(), keys.end());
    return save_plan(pool, locks, data_root, request.id, saved, plan, keys, plans);
  };
  InstallResult result;
  std::exception_ptr failed;
  try {
    // Shader packs need the shader mod; nothing is fetched when it is on record.
    if (request.kind == ContentKind::shader) {
      std::vector<std::string> iris{"iris"};
      co_await install_modrinth_content(catalogue, pool, folder, std::move(iris), meta, *progress, ContentKind::mod,
                                        false, save_step);
    }
    std::vector<std::string> wanted{request.version_id ? "version:" + *request.version_id : request.project_id};
    result.skipped = co_await install_modrinth_content(catalogue, pool, folder, std::move(wanted), meta, *progress,
                                                       request.kind, false, save_step);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    if (planned) {
      // The install has already put back the entries of every file whose
      // download did not end well; those whose files came stay.
      try {
        co_await save_changes(pool, locks, data_root, request.id, saved, meta);
      } catch (const Error&) {
        // The install's own failure is the one to report; an entry left
        // without its file names nothing the listing shows.
      }
      // An entry of the job's plan that the record holds now without its
      // file (one put back as it was before the job: a killed run's, whose
      // plan a sweep may have settled meanwhile) stays planned, so the next
      // start settles it as it would have.
      auto keep = [&] {
        std::map<std::string, instance::ContentRef> unplaced;
        for (const auto& key : planned_keys)
          if (const auto it = saved.content.find(key);
              it != saved.content.end() && !content_file_present(folder, key))
            unplaced.emplace(key, it->second);
        if (!unplaced.empty()) locks.plan_content(folder, request.id, unplaced).keep_for_run();
      };
      try {
        co_await async::run_blocking(pool, std::move(keep));
      } catch (...) {
        // As above: the install's failure is the one to report.
      }
    }
  } else {
    try {
      co_await save_changes(pool, locks, data_root, request.id, saved, meta);
      result.instance_id = saved.id;
    } catch (...) {
      failed = std::current_exception();
    }
  }
  // The plan goes once the record holds what the job did, whatever it did.
  if (!plans.empty()) co_await async::run_blocking(pool, [&plans] { plans.clear(); });
  if (failed) std::rethrow_exception(failed);
  co_return result;
}

}  // namespace tw::content
