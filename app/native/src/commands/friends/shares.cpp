#include "commands/friends/shares.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "app/install_services.hpp"
#include "app/jobs.hpp"
#include "async/await.hpp"
#include "base/error.hpp"
#include "commands/catalogue/commands.hpp"
#include "client/jars.hpp"
#include "client/sync.hpp"
#include "commands/content/install.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "modrinth/client.hpp"
#include "modrinth/install.hpp"
#include "content/catalogue_install.hpp"
#include "online/shares.hpp"
#include "setup/create.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

struct ModpackShare {
  std::string title;
  std::string minecraft;
  std::vector<std::string> mods;   // version references
  std::vector<std::string> packs;  // version references
  std::optional<fs::path> client_jar;
  std::uint32_t memory_mb = 4096;
};

asio::awaitable<ShareInstalled> install_share_task(App& state, version::InstallServices services,
                                                   modrinth::Catalogue catalogue, ModpackShare share,
                                                   std::shared_ptr<JobProgress> progress) {
  setup::NewInstanceRequest request;
  request.source = setup::Blank{};
  request.name = share.title;
  request.minecraft = share.minecraft;
  if (share.client_jar) request.local_mods = {*share.client_jar};
  request.extra_projects = {std::string(client::kFabricApiSlug)};
  for (auto& ref : share.mods) request.extra_projects.push_back(std::move(ref));
  request.memory_mb = share.memory_mb;
  asio::thread_pool& pool = *services.blocking;
  setup::BuiltInstance built =
      co_await setup::build_new_instance(std::move(request), state.data_root, std::move(services), progress);
  ShareInstalled result{built.meta.id, std::move(built.report), {}};
  // From here on a failure leaves the instance as far as it was built.
  if (!share.packs.empty()) {
    const instance::InstanceMeta before = built.meta;
    const fs::path folder = files::instance_dir(state.data_root, built.meta.id);
    result.skipped = co_await content::install_modrinth_content(std::move(catalogue), pool, folder,
                                                             std::move(share.packs), built.meta, *progress,
                                                             ContentKind::resourcepack, true);
    auto write = [&state, &result, &before, &after = built.meta] {
      content::keep_own_changes(state.record_locks, state.data_root, result.instance_id, before, after);
    };
    co_await async::run_blocking(pool, std::move(write));
  }
  co_return result;
}

// The ids are checked before anything is asked of the catalogue: they end
// up in its request paths.
Job<content::InstallResult> install_pack_share(CommandContext ctx, const online::ReceivedShare& share,
                               const std::optional<std::string>& instance) {
  if (!instance) throw Error("Pick the instance to add the pack to.");
  online::PackShareFields fields = online::pack_share_fields(share.payload);
  return ensure_game_closed_for_content(ctx, *instance, std::move(fields.project), share.title,
                                        ContentKind::resourcepack, std::move(fields.version));
}

Job<ShareInstalled> install_modpack_share(CommandContext ctx, const online::ReceivedShare& share) {
  App& state = ctx.state;
  online::SharePayload payload = online::read_share_payload(share.payload);
  if (!payload.minecraft) throw Error("This modpack names no Minecraft version.");
  ModpackShare build;
  build.title = share.title;
  build.minecraft = std::move(*payload.minecraft);
  build.mods = online::collect_version_refs(payload.mods);
  build.packs = online::collect_version_refs(payload.packs);
  build.memory_mb = state.launcher_settings.with([](const files::Settings& s) { return s.default_memory_mb; });
  build.client_jar = client::bundled_client_jar(state.client_jars, build.minecraft);
  auto catalogue = catalogue_of(state);
  auto services = install_services(ctx);
  return spawn_job(ctx.app, "Installing " + share.title, [&](std::shared_ptr<JobProgress> progress) {
    return install_share_task(state, std::move(services), std::move(catalogue), std::move(build),
                              std::move(progress));
  });
}

}  // namespace

Job<ShareInstallResult> install_share_payload(CommandContext ctx, const nlohmann::json& share,
                                              const std::optional<std::string>& instance) {
  const online::ReceivedShare received = online::read_share(share);
  if (received.kind == "pack") return widen<ShareInstallResult>(install_pack_share(ctx, received, instance));
  if (received.kind == "modpack") return widen<ShareInstallResult>(install_modpack_share(ctx, received));
  throw Error(std::string(online::kCannotInstall));
}

asio::awaitable<std::string> install_game_share(CommandContext ctx, nlohmann::json share) {
  co_return install_share_payload(ctx, share, std::nullopt).id;
}

}  // namespace tw::app
