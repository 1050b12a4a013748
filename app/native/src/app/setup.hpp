#pragma once
// Builds the one `App` at start-up: the data directory, the settings with the
// start-up rules, presence, the shipped client jars, the shared HTTP client,
// then the first warm-up. The window layer runs it once, before the page's
// first command, and the sweep of what a killed launcher left once the
// window or the address is up (the first paint needs none of it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/services.hpp"
#include "async/runtime.hpp"
#include "http/client.hpp"
#include "launch/services.hpp"
#include "leftovers/leftovers.hpp"

namespace tw::app {

struct SetupOptions {
  // The data directory; files::data_dir() when unset.
  std::optional<std::filesystem::path> data_dir;
  // Resolves the resource folder (its `resources/client` holds the jars) and
  // is handed to the first warm-up.
  AppHandle handle;
  http::ClientOptions http;
  // What plugs in beside the state; the App keeps it. Its share installer
  // is always the launcher's own.
  Services services;
};

// The services the launch's steps are built with (launch::launch_steps),
// over `state` and a copy of `handle`: the account store and the sign-in
// services, the shared HTTP client with the catalogue's and Adoptium's
// addresses, the version installer for the repair, the in-game link and the
// desktop's theme.
launch::LaunchServices launch_services(App& state, const AppHandle& handle);

// The ready App, its launcher wired over `services` with the launch's own
// steps over `launch_services`. Called holding the data directory's lock: from here
// on this process sweeps earlier runs' temporaries in the launcher's own
// folders there. Throws the system's error when the data directory cannot be
// created, and "cannot build HTTP client" when the client cannot be built.
std::unique_ptr<App> setup_app(SetupOptions options);

// Ends the App `setup_app` built, in the one order the launcher quits in:
// the App's work ends while the App lives (App::close, at most `wait`),
// then the runtime stops (what is left of any frame goes there, the App
// still alive), then the App goes. `app` is null afterwards. False when some
// work was still running at the limit.
bool end_app(std::unique_ptr<App>& app, async::Runtime& runtime, std::chrono::milliseconds wait);

// The start-up sweep: ended runs' temporaries, unfinished imports,
// record-less instance folders, listed export temporaries (with the App's
// list in `options`), the game argument files of ended runs, and the
// temporaries of keys that killed runs were making in the user's key
// folder. It runs beside this run's work, so it leaves what the run made.
// Never fails.
void sweep_startup_leftovers(const std::filesystem::path& data_dir, const leftovers::SweepOptions& options) noexcept;

}  // namespace tw::app
