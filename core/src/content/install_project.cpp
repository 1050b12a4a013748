#include "content/install_project.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "async/await.hpp"
#include "base/error.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "content/catalogue_install.hpp"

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

}  // namespace

asio::awaitable<InstallResult> install_content_task(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                    instance::RecordLocks& locks, fs::path data_root,
                                                    InstallRequest request,
                                                    std::shared_ptr<report::JobProgress> progress) {
  const fs::path folder = files::instance_dir(data_root, request.id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta before = co_await async::run_blocking(pool, std::move(read));
  instance::InstanceMeta meta = before;

  // Each step's entries are saved before its first file is placed, so a
  // launcher killed at any moment leaves no placed file without its entry;
  // an entry whose file never came goes when the job ends.
  instance::InstanceMeta saved = before;
  bool planned = false;
  // Held until the job's last write, which keeps only entries whose files
  // came: till then the start-up sweep leaves the planned ones.
  std::vector<instance::RecordLocks::PlanHold> plans;
  BeforeDownloads save_plan = [&](const instance::InstanceMeta& plan) {
    planned = true;
    std::vector<std::string> keys;
    for (const auto& [key, ref] : plan.content)
      if (const auto was = saved.content.find(key); was == saved.content.end() || !(was->second == ref))
        keys.push_back(key);
    plans.push_back(locks.plan_content(request.id, std::move(keys)));
    return save_changes(pool, locks, data_root, request.id, saved, plan);
  };
  InstallResult result;
  std::exception_ptr failed;
  try {
    // Shader packs need the shader mod; nothing is fetched when it is on record.
    if (request.kind == ContentKind::shader) {
      std::vector<std::string> iris{"iris"};
      co_await install_modrinth_content(catalogue, pool, folder, std::move(iris), meta, *progress, ContentKind::mod,
                                        false, save_plan);
    }
    std::vector<std::string> wanted{request.version_id ? "version:" + *request.version_id : request.project_id};
    result.skipped = co_await install_modrinth_content(catalogue, pool, folder, std::move(wanted), meta, *progress,
                                                       request.kind, false, save_plan);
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
    }
    std::rethrow_exception(failed);
  }

  co_await save_changes(pool, locks, data_root, request.id, saved, meta);
  result.instance_id = saved.id;
  co_return result;
}

}  // namespace tw::content
