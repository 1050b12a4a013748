/*
 * Reads a received share and starts the install job that its kind calls for. A pack goes through
 * the ordinary content install into a chosen instance, a modpack through its own setup task, and
 * both jobs are widened to one result type. Refusals are thrown before a job exists.
 */
#include "commands/friends/shares.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/install_services.hpp"
#include "app/jobs.hpp"
#include "base/error.hpp"
#include "commands/catalogue/commands.hpp"
#include "commands/content/install.hpp"
#include "files/settings.hpp"
#include "online/shares.hpp"
#include "setup/share_install.hpp"

namespace tw::app {
namespace {

using instance::ContentKind;

// The ids are checked before anything is asked of the catalogue: they end
// up in its request paths.
Job<content::InstallResult> install_pack_share(CommandContext ctx, const online::ReceivedShare& share,
                               const std::optional<std::string>& instance) {
  // This check also guards the dereference of `instance` below, and refuses every pack share that
  // arrives through install_game_share.
  if (!instance) throw Error("Pick the instance to add the pack to.");
  online::PackShareFields fields = online::pack_share_fields(share.payload);
  return ensure_game_closed_for_content(ctx, *instance, std::move(fields.project), share.title,
                                        ContentKind::resourcepack, std::move(fields.version));
}

Job<setup::ShareInstalled> install_modpack_share(CommandContext ctx, const online::ReceivedShare& share) {
  App& state = ctx.state;
  // The lock on the settings is held just long enough to copy this one number.
  const std::uint32_t memory_mb =
      state.launcher_settings.with([](const files::Settings& s) { return s.default_memory_mb; });
  // Built before spawn_job, so a share that setup refuses throws to the caller instead of leaving
  // a failed job behind.
  setup::ModpackShare build = setup::modpack_share_of(share, memory_mb, state.client_jars);
  auto catalogue = catalogue_of(state);
  auto services = install_services(ctx);
  // The lambda borrows the locals by reference and moves them into the task, so it relies on being
  // called once and before this function returns.
  return spawn_job(ctx.state.jobs, ctx.app, "Installing " + share.title, [&](std::shared_ptr<JobProgress> progress) {
    return setup::install_modpack_share(std::move(build), std::move(catalogue), state.data_root, state.record_locks,
                                        std::move(services), std::move(progress));
  });
}

}  // namespace

Job<ShareInstallResult> install_share_payload(CommandContext ctx, const nlohmann::json& share,
                                              const std::optional<std::string>& instance) {
  const online::ReceivedShare received = online::read_share(share);
  if (received.kind == "pack") return widen<ShareInstallResult>(install_pack_share(ctx, received, instance));
  if (received.kind == "modpack") return widen<ShareInstallResult>(install_modpack_share(ctx, received));
  // Reached by any kind other than the two above, so a new kind is refused until it gets its own
  // branch.
  throw Error(std::string(online::kCannotInstall));
}

asio::awaitable<std::string> install_game_share(CommandContext ctx, nlohmann::json share) {
  // An asio awaitable does not start until it is awaited, so a refusal is thrown at the co_await.
  // Only the job's id is handed back, not its result.
  co_return install_share_payload(ctx, share, std::nullopt).id;
}

}  // namespace tw::app
