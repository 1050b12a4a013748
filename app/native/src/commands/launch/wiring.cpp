#include "commands/launch/wiring.hpp"

#include <memory>
#include <utility>

#include "commands/accounts/accounts.hpp"
#include "app/events.hpp"
#include "app/install_services.hpp"
#include "app/services.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "client/sync.hpp"
#include "files/settings.hpp"
#include "http/client.hpp"
#include "java/download.hpp"
#include "launch/warm_game.hpp"
#include "content/catalogue_install.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// The report of a run: the page through the handle, the presence and the
// window of the application.
class AppLaunchReport final : public launch::LaunchReport {
 public:
  AppLaunchReport(App& state, std::shared_ptr<const AppHandle> handle)
      : handle_(std::move(handle)), ctx_{state, *handle_} {}

  void emit(launch::GameEvent event) override { emit_game_event(ctx_.app, event); }
  void set_presence_starting(const std::string& name, const std::string& minecraft, std::uint64_t start_ms) override {
    ctx_.state.services.presence->set_presence_starting(name, minecraft, start_ms);
  }
  void clear_presence_details() override { ctx_.state.services.presence->clear_presence_details(); }
  void minimize_for_launch() override { app::minimize_for_launch(ctx_); }
  void restore_window() override {
    if (!ctx_.state.minimized_by_launch.exchange(false) || !ctx_.app.window) return;
    ctx_.app.window->set_webview_low_memory(false);
    ctx_.app.window->restore();
  }

 private:
  std::shared_ptr<const AppHandle> handle_;
  CommandContext ctx_;
};

http::HttpClient launcher_client(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

}  // namespace

asio::awaitable<std::optional<launch::LaunchAccount>> active_launch_account(CommandContext ctx) {
  // Nobody signed in needs no network.
  const bool signed_in = ctx.state.account_store.with(
      [](const std::shared_ptr<auth::Store>& store) { return store && store->active_account() != nullptr; });
  if (!signed_in) co_return std::nullopt;
  auth::AccountServices services = account_services(ctx);
  auto looking = auth::current_account_token(std::move(services), std::nullopt);
  std::optional<auth::Account> found = co_await std::move(looking);
  if (!found) co_return std::nullopt;
  co_return launch::LaunchAccount{found->name, found->uuid, found->mc_token};
}

asio::awaitable<bool> sync_instance_mods(CommandContext ctx, fs::path dir, instance::InstanceMeta& meta,
                                         std::optional<fs::path> jar) {
  content::CatalogueContent content(ctx.state.endpoints.modrinth, ctx.app.runtime->blocking());
  auto progress = std::make_shared<report::JobProgress>();  // the launch shows no stages
  auto syncing = client::sync_client_mods(launcher_client(ctx.state), std::move(dir), meta, progress, std::move(jar),
                                          content);
  co_return co_await std::move(syncing);
}

asio::awaitable<version::JavaInstall> install_launch_java(CommandContext ctx, std::uint32_t major) {
  java::JavaDownloadOptions options;
  options.adoptium = ctx.state.endpoints.adoptium;
  auto installing = java::install_java_runtime(launcher_client(ctx.state), ctx.app.runtime->blocking(),
                                               ctx.state.data_root, major, std::move(options));
  co_return co_await std::move(installing);
}

asio::awaitable<void> repair_instance_files(CommandContext ctx, fs::path dir) {
  const version::InstallServices services = install_services(ctx);
  report::JobProgress progress;  // nobody reports the repair's stages
  auto installing = version::install_instance_files(services, ctx.state.data_root, std::move(dir), progress);
  co_await std::move(installing);
}

void minimize_for_launch(CommandContext ctx) {
  const bool wanted = ctx.state.launcher_settings.with([](const files::Settings& s) { return s.minimize_on_play; });
  if (!wanted || !ctx.app.window) return;
  try {
    if (ctx.app.window->is_minimized()) return;
  } catch (...) {
    // Unanswered counts as not minimised.
  }
  try {
    if (!ctx.app.window->minimize()) return;
    ctx.state.minimized_by_launch = true;
    ctx.app.window->set_webview_low_memory(true);
  } catch (...) {
    // A window that cannot be minimised leaves the flag as it was.
  }
}

void wire_launcher(App& state, const AppHandle& handle) {
  // The steps and the report outlive any one command: they hold their own
  // copy of the handle, and the App, which outlives every game it starts.
  auto kept = std::make_shared<const AppHandle>(handle);
  const CommandContext ctx{state, *kept};
  const LaunchParts& parts = state.services.launch;

  auto l = std::make_shared<launch::Launcher>();
  l->data_root = state.data_root;
  l->games = &state.games;
  l->record_locks = &state.record_locks;
  l->options_locks = &state.options_locks;
  l->settings = &state.launcher_settings;
  l->client_jars = &state.client_jars;
  l->launch_gate = &state.launch_gate;
  l->runtime = handle.runtime;
  l->readings = state.services.readings;
  l->report = std::make_shared<AppLaunchReport>(state, kept);

  launch::LaunchSteps& steps = l->steps;
  steps.account = [kept, ctx, &parts] { return parts.account(ctx); };
  steps.sync_mods = [kept, ctx, &parts](fs::path dir, instance::InstanceMeta& meta, std::optional<fs::path> jar) {
    return parts.sync_mods(ctx, std::move(dir), meta, std::move(jar));
  };
  steps.install_java = [kept, ctx, &parts](std::uint32_t major) { return parts.install_java(ctx, major); };
  steps.repair = [kept, ctx, &parts](fs::path dir) { return parts.repair(ctx, std::move(dir)); };
  steps.open_client_link = [kept, ctx, &parts](std::string id) { return parts.open_client_link(ctx, std::move(id)); };
  steps.prefers_light_theme = parts.prefers_light_theme;
  steps.stop_instant_game = [&state] { return state.services.warm->stop_instant_game(state); };
  steps.show_instant_game = [kept, ctx](std::string_view id) {
    return ctx.state.services.warm->show_instant_game(ctx, id);
  };
  steps.schedule_instant_warm = [kept, ctx](std::uint64_t delay_ms) {
    ctx.state.services.warm->schedule_instant_warm(ctx, delay_ms);
  };
  steps.active_account_uuid = [&state] {
    return state.account_store.with([](const std::shared_ptr<auth::Store>& store) {
      const auth::Account* a = store ? store->active_account() : nullptr;
      return a ? a->uuid : std::string();
    });
  };
  state.launcher = std::move(l);
}

const launch::Launcher& launcher_of(const App& state) {
  if (!state.launcher) throw Error("the launcher is not wired to this state");
  return *state.launcher;
}

bool WarmGameHooks::stop_instant_game(App& app) { return launch::stop_instant_game(app.games); }

bool WarmGameHooks::show_instant_game(CommandContext ctx, std::string_view id) {
  return launch::show_instant_game(launcher_of(ctx.state), id, clock_);
}

void WarmGameHooks::schedule_instant_warm(CommandContext ctx, std::uint64_t delay_ms) {
  launch::schedule_instant_warm(launcher_of(ctx.state), delay_ms, body_);
}

}  // namespace tw::app
