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
#include "ipc/link.hpp"
#include "java/download.hpp"
#include "launch/warm_game.hpp"
#include "content/catalogue_install.hpp"
#include "platform/theme.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// The report of a run: the page through the handle, the presence and the
// window of the application.
class AppLaunchReport final : public launch::LaunchReport {
 public:
  AppLaunchReport(App& state, AppHandle handle) : state_(state), handle_(std::move(handle)) {}

  void emit(launch::GameEvent event) override { emit_game_event(handle_, event); }
  void set_presence_starting(const std::string& name, const std::string& minecraft, std::uint64_t start_ms) override {
    state_.services.presence->set_presence_starting(name, minecraft, start_ms);
  }
  void clear_presence_details() override { state_.services.presence->clear_presence_details(); }
  void minimize_for_launch() override { app::minimize_for_launch(handle_, state_); }
  void restore_window() override {
    if (!state_.minimized_by_launch.exchange(false) || !handle_.window) return;
    handle_.window->set_webview_low_memory(false);
    handle_.window->restore();
  }

 private:
  App& state_;
  AppHandle handle_;
};

http::HttpClient launcher_client(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

asio::awaitable<std::optional<launch::LaunchAccount>> active_launch_account(App& state, AppHandle app) {
  // Nobody signed in needs no network.
  const bool signed_in = state.account_store.with(
      [](const std::shared_ptr<auth::Store>& store) { return store && store->active_account() != nullptr; });
  if (!signed_in) co_return std::nullopt;
  auth::AccountServices services = account_services(state, app);
  auto looking = auth::current_account_token(std::move(services), std::nullopt);
  std::optional<auth::Account> found = co_await std::move(looking);
  if (!found) co_return std::nullopt;
  co_return launch::LaunchAccount{found->name, found->uuid, found->mc_token};
}

asio::awaitable<version::JavaInstall> install_launch_java(App& state, AppHandle app, std::uint32_t major) {
  java::JavaDownloadOptions options;
  options.adoptium = state.endpoints.adoptium;
  auto installing = java::install_java_runtime(launcher_client(state), app.runtime->blocking(), state.data_root,
                                               major, std::move(options));
  co_return co_await std::move(installing);
}

asio::awaitable<void> repair_instance_files(App& state, AppHandle app, fs::path dir) {
  const version::InstallServices services = install_services(state, app);
  report::JobProgress progress;  // nobody reports the repair's stages
  auto installing = version::install_instance_files(services, state.data_root, std::move(dir), progress);
  co_await std::move(installing);
}

bool desktop_prefers_light() { return platform::system_prefers_light_theme(); }

// Every launch that uses the in-game client gets a link of its own.
std::optional<ClientPipe> open_game_link(App& state, AppHandle app, std::string) {
  return ipc::create_client_pipe(state, std::move(app));
}

template <class F, class D>
F or_default(const F& plugged, D fallback) {
  return plugged ? plugged : F(fallback);
}

}  // namespace

asio::awaitable<bool> sync_instance_mods(App& state, AppHandle app, fs::path dir, instance::InstanceMeta& meta,
                                         std::optional<fs::path> jar) {
  content::CatalogueContent content(state.endpoints.modrinth, app.runtime->blocking());
  auto progress = std::make_shared<report::JobProgress>();  // the launch shows no stages
  auto syncing = client::sync_client_mods(launcher_client(state), std::move(dir), meta, progress, std::move(jar),
                                          content);
  co_return co_await std::move(syncing);
}

void minimize_for_launch(const AppHandle& app, App& state) {
  const bool wanted = state.launcher_settings.with([](const files::Settings& s) { return s.minimize_on_play; });
  if (!wanted || !app.window) return;
  try {
    if (app.window->is_minimized()) return;
  } catch (...) {
    // Unanswered counts as not minimised.
  }
  try {
    if (!app.window->minimize()) return;
    state.minimized_by_launch = true;
    app.window->set_webview_low_memory(true);
  } catch (...) {
    // A window that cannot be minimised leaves the flag as it was.
  }
}

launch::Launcher launcher_of(App& state, const AppHandle& app) {
  const Services& s = state.services;
  const auto account = or_default(s.account, &active_launch_account);
  const auto sync_mods = or_default(s.sync_mods, &sync_instance_mods);
  const auto install_java = or_default(s.install_java, &install_launch_java);
  const auto repair = or_default(s.repair, &repair_instance_files);
  const auto open_client_link = or_default(s.open_client_link, &open_game_link);

  launch::Launcher l;
  l.data_root = state.data_root;
  l.games = &state.games;
  l.record_locks = &state.record_locks;
  l.options_locks = &state.options_locks;
  l.settings = &state.launcher_settings;
  l.client_jars = &state.client_jars;
  l.launch_gate = &state.launch_gate;
  l.runtime = app.runtime;
  l.readings = s.readings;
  l.report = std::make_shared<AppLaunchReport>(state, app);

  launch::LaunchSteps& steps = l.steps;
  steps.account = [&state, app, account] { return account(state, app); };
  steps.sync_mods = [&state, app, sync_mods](fs::path dir, instance::InstanceMeta& meta, std::optional<fs::path> jar) {
    return sync_mods(state, app, std::move(dir), meta, std::move(jar));
  };
  steps.install_java = [&state, app, install_java](std::uint32_t major) { return install_java(state, app, major); };
  steps.repair = [&state, app, repair](fs::path dir) { return repair(state, app, std::move(dir)); };
  steps.open_client_link = [&state, app, open_client_link](std::string id) {
    return open_client_link(state, app, std::move(id));
  };
  steps.prefers_light_theme = or_default(s.system_prefers_light_theme, &desktop_prefers_light);
  steps.stop_instant_game = [&state] { return state.services.warm->stop_instant_game(state); };
  steps.show_instant_game = [&state, app](std::string_view id) {
    return state.services.warm->show_instant_game(app, state, id);
  };
  steps.schedule_instant_warm = [&state, app](std::uint64_t delay_ms) {
    state.services.warm->schedule_instant_warm(app, state, delay_ms);
  };
  steps.active_account_uuid = [&state] {
    return state.account_store.with([](const std::shared_ptr<auth::Store>& store) {
      const auth::Account* a = store ? store->active_account() : nullptr;
      return a ? a->uuid : std::string();
    });
  };
  return l;
}

bool WarmGameHooks::stop_instant_game(App& app) { return launch::stop_instant_game(app.games); }

bool WarmGameHooks::show_instant_game(const AppHandle& handle, App& app, std::string_view id) {
  return launch::show_instant_game(launcher_of(app, handle), id, clock_);
}

void WarmGameHooks::schedule_instant_warm(const AppHandle& handle, App& app, std::uint64_t delay_ms) {
  launch::schedule_instant_warm(launcher_of(app, handle), delay_ms, body_);
}

}  // namespace tw::app
