#include "app/setup.hpp"
#include "app/services.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/install_services.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "client/jars.hpp"
#include "commands/accounts/accounts.hpp"
#include "commands/friends/shares.hpp"
#include "commands/launch/wiring.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "files/settings.hpp"
#include "http/client.hpp"
#include "ipc/link.hpp"
#include "launch/command.hpp"
#include "launch/services.hpp"
#include "launch/step_content.hpp"
#include "launch/step_java.hpp"
#include "launch/step_start.hpp"
#include "launch/steps.hpp"
#include "leftovers/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"
#include "music/library.hpp"
#include "platform/theme.hpp"
#include "update/updater.hpp"
#include "version/installer.hpp"

namespace tw::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFirstWarmDelayMs = 4000;

// Only an https feed may replace the built-in one; a bad address on disk is
// dropped for this run without touching the file.
void drop_insecure_update_repo(files::Settings& s) {
  if (!s.update_repo.empty() && s.update_repo.compare(0, 8, "https://") != 0) s.update_repo.clear();
}

// Decided once: a machine with at least 15 GiB gets the warm game switched on.
void first_run(files::Settings& s, const fs::path& data_dir,
               const std::function<std::optional<std::uint64_t>()>& total_memory) {
  if (s.instant_play_checked) return;
  s.instant_play_checked = true;
  const std::optional<std::uint64_t> bytes = total_memory ? total_memory() : std::nullopt;
  if (bytes && static_cast<float>(*bytes) * 0x1p-30f >= 15.0f) s.instant_play = true;
  try {
    files::save_settings(data_dir, s);
  } catch (...) {
    // Not saved: the decision is simply made again at the next start.
  }
}

std::vector<client::ClientJar> find_client_jars(const AppHandle& handle) {
  if (!handle.resource_dir) return {};
  try {
    return client::list_client_jars(handle.resource_dir() / "resources" / "client");
  } catch (...) {
    return {};
  }
}

}  // namespace

void sweep_startup_leftovers(const fs::path& data_dir, const leftovers::SweepOptions& options) noexcept {
  leftovers::sweep_data_dir(data_dir, options);
  if (options.stop && options.stop->load()) return;
  launch::remove_stale_arg_files(data_dir, /*keep_own=*/true);
  if (options.stop && options.stop->load()) return;
  try {
    auth::remove_ended_key_temporaries(platform::user_seal_folder());
  } catch (...) {
    // No key folder: nothing of a key was ever made.
  }
}

launch::LaunchServices launch_services(App& state, const AppHandle& handle) {
  // The services outlive any one command: they hold their own copy of the
  // handle, and the App, which outlives every game it starts.
  auto kept = std::make_shared<const AppHandle>(handle);
  const CommandContext ctx{state, *kept};
  asio::thread_pool* pool = handle.runtime ? &handle.runtime->blocking() : nullptr;

  launch::LaunchServices services;
  services.sync_mods = launch::catalogue_sync(state.web_client, &state.endpoints, pool);
  services.accounts = &state.account_store;
  services.sign_in = [kept, ctx] { return account_services(ctx); };
  services.prefers_light_theme = [] { return platform::system_prefers_light_theme(); };
  // Every launch that uses the in-game client gets a link of its own.
  services.open_link = [kept, ctx](std::string) { return ipc::create_client_pipe(ctx.state, ctx.app); };
  services.install_java = launch::adoptium_installer(state.web_client, &state.endpoints, pool, state.data_root);
  services.repair = launch::reinstall_files([kept, ctx] { return install_services(ctx); }, state.data_root);
  return services;
}

std::unique_ptr<App> setup_app(SetupOptions options) {
  // Its plain spelling, taken once here: every path of the run is built from it.
  fs::path data_dir = files::plain_data_dir(options.data_dir.value_or(files::data_dir()));
  platform::create_directories(data_dir);
  // Set up while the data folder's lock is held: what earlier runs left in
  // the launcher's own folders goes as this run first writes there.
  files::temporary_sweep().set_locked_data_folder(data_dir);

  files::Settings settings = files::load_settings(data_dir);
  drop_insecure_update_repo(settings);
  Services& services = options.services;
  // Built over the command areas: always the launcher's own.
  services.install_share_payload = &install_game_share;
  first_run(settings, data_dir, services.total_memory);

  services.presence->set_presence_switches(settings.discord_status, settings.discord_show_server);
  services.presence->push_discord_activity();

  // An install a kill cut short is made whole before the launcher's own files are read.
  update::recover_interrupted_update(services.installation, data_dir / "cache");
  std::vector<client::ClientJar> jars = find_client_jars(options.handle);

  if (services.grant_asset_scope) {
    try {
      services.grant_asset_scope(data_dir);
    } catch (...) {
      // A missing grant only hides pictures; start-up goes on.
    }
  }
  // The stored music folders, so the page's player can resume before a scan.
  if (options.handle.grant_music_folders) {
    try {
      options.handle.grant_music_folders(music::grantable_folders(settings.music_folders));
    } catch (...) {
      // Their tracks only fail to play.
    }
  }

  std::shared_ptr<auth::Store> accounts;
  if (services.load_accounts) accounts = services.load_accounts(data_dir);

  // Parsed while the page loads, so the first request finds it ready.
  if (options.handle.runtime) asio::post(options.handle.runtime->blocking(), [] { http::load_trust_store(); });
  auto web_client = std::make_shared<http::HttpClient>(http::http_client(options.http));

  auto app = std::make_unique<App>(std::move(data_dir), std::move(settings), std::move(jars), std::move(web_client),
                                   std::move(options.services));
  if (accounts) app->account_store.set(std::move(accounts));
  app->services.presence->attach(*app);
  wire_launcher(*app, options.handle, launch::launch_steps(launch_services(*app, options.handle)));

  const CommandContext ctx{*app, options.handle};
  app->services.warm->schedule_instant_warm(ctx, kFirstWarmDelayMs);
  if (app->services.start_account_refresh) app->services.start_account_refresh(ctx);
  return app;
}

bool end_app(std::unique_ptr<App>& app, async::Runtime& runtime, std::chrono::milliseconds wait) {
  const bool ended = !app || app->close(wait);
  runtime.stop();
  app.reset();
  return ended;
}

}  // namespace tw::app
