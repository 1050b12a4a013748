#include "content/install_project.hpp"

#include <utility>

#include "async/runtime.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "content/catalogue_install.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using instance::ContentKind;

asio::awaitable<InstallResult> install_content_task(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                    instance::RecordLocks& locks, fs::path data_root,
                                                    InstallRequest request,
                                                    std::shared_ptr<report::JobProgress> progress) {
  const fs::path folder = files::instance_dir(data_root, request.id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta before = co_await async::run_blocking(pool, std::move(read));
  instance::InstanceMeta meta = before;

  // Shader packs need the shader mod; nothing is fetched when it is on record.
  if (request.kind == ContentKind::shader) {
    std::vector<std::string> iris{"iris"};
    co_await install_modrinth_content(catalogue, pool, folder, std::move(iris), meta, *progress, ContentKind::mod,
                                      false);
  }
  std::vector<std::string> wanted{request.version_id ? "version:" + *request.version_id : request.project_id};
  InstallResult result;
  result.skipped = co_await install_modrinth_content(catalogue, pool, folder, std::move(wanted), meta, *progress,
                                                     request.kind, false);

  auto keep = [&locks, &data_root, &request, &before, &meta] {
    return content::keep_own_changes(locks, data_root, request.id, before, meta);
  };
  const instance::InstanceMeta written = co_await async::run_blocking(pool, std::move(keep));
  result.instance_id = written.id;
  co_return result;
}

}  // namespace tw::content
