/*
 * Turns a received modpack share into an instance in two stages. The payload is first read into a
 * plain build description, then that is built as a blank Fabric instance with the shared mods as
 * extra projects. Resource packs follow once the instance exists, and their record changes are
 * merged in separately, because the builder has already written the record by then.
 */
#include "setup/share_install.hpp"

#include <utility>

#include <asio/thread_pool.hpp>

#include "async/await.hpp"
#include "base/error.hpp"
#include "client/sync.hpp"
#include "content/catalogue_install.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"

namespace tw::setup {

namespace fs = std::filesystem;

ModpackShare modpack_share_of(const online::ReceivedShare& share, std::uint32_t memory_mb,
                              const std::vector<client::ClientJar>& jars) {
  online::SharePayload payload = online::read_share_payload(share.payload);
  // The version is optional in the payload but needed by the installer and by the choice of client
  // jar, so its absence ends the work here.
  if (!payload.minecraft) throw Error("This modpack names no Minecraft version.");
  ModpackShare build;
  build.title = share.title;
  build.minecraft = std::move(*payload.minecraft);
  build.mods = online::collect_version_refs(payload.mods);
  build.packs = online::collect_version_refs(payload.packs);
  build.memory_mb = memory_mb;
  // Looks up the version just moved into `build`; the payload's own text is moved from by now.
  build.client_jar = client::bundled_client_jar(jars, build.minecraft);
  return build;
}

asio::awaitable<ShareInstalled> install_modpack_share(ModpackShare share, modrinth::Catalogue catalogue,
                                                      fs::path data_root, instance::RecordLocks& locks,
                                                      version::InstallServices services,
                                                      std::shared_ptr<report::JobProgress> progress) {
  NewInstanceRequest request;
  request.source = Blank{};
  request.name = share.title;
  request.minecraft = share.minecraft;
  // Without a bundled jar for this version the instance gets no local mods, but still the Fabric
  // API.
  if (share.client_jar) request.local_mods = {*share.client_jar};
  request.extra_projects = {std::string(client::kFabricApiSlug)};
  for (auto& ref : share.mods) request.extra_projects.push_back(std::move(ref));
  request.memory_mb = share.memory_mb;
  // Taken before `services` is moved into the build, because the pool is needed again for the
  // packs.
  asio::thread_pool& pool = *services.blocking;
  BuiltInstance built = co_await build_new_instance(std::move(request), data_root, std::move(services), progress);
  ShareInstalled result{built.meta.id, std::move(built.report), {}};
  // From here on a failure leaves the instance as far as it was built.
  if (!share.packs.empty()) {
    // A copy from before the packs are added, since the install below changes `built.meta` in
    // place.
    const instance::InstanceMeta before = built.meta;
    const fs::path folder = files::instance_dir(data_root, built.meta.id);
    result.skipped = co_await content::install_modrinth_content(std::move(catalogue), pool, folder,
                                                                std::move(share.packs), built.meta, *progress,
                                                                instance::ContentKind::resourcepack, true);
    auto write = [&locks, &data_root, &result, &before, &after = built.meta] {
      // Given both states, so that just the packs' changes reach the stored record.
      content::keep_own_changes(locks, data_root, result.instance_id, before, after);
    };
    co_await async::run_blocking(pool, std::move(write));
  }
  co_return result;
}

}  // namespace tw::setup
