#pragma once
// Builds the one `App` at start-up: the data directory, the settings with the
// start-up rules, presence, the shipped client jars, the shared HTTP client,
// then the first warm-up. The window layer runs it once, before the page's
// first command.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "http/client.hpp"

namespace tw::app {

struct SetupOptions {
  // The data directory; files::data_dir() when unset.
  std::optional<std::filesystem::path> data_dir;
  // Total physical memory in bytes; none when it cannot be learnt.
  std::function<std::optional<std::uint64_t>()> total_memory;
  std::shared_ptr<AppHooks> hooks = std::make_shared<AppHooks>();
  // Resolves the resource folder (its `resources/client` holds the jars) and
  // is handed to the first warm-up.
  AppHandle handle;
  // Opens the data directory's `instances` and `skins` folders to the page's
  // asset scheme; filled by the window layer. Failures are ignored.
  std::function<void(const std::filesystem::path& data_dir)> grant_asset_scope;
  // The accounts subsystem plugs in here: load `accounts.dat` for
  // `account_store`, and start the token refresh when one is due. Unset, the
  // launcher starts without an account store.
  std::function<std::shared_ptr<auth::Store>(const std::filesystem::path& data_dir)> load_accounts;
  std::function<void(App&, const AppHandle&)> start_account_refresh;
  http::ClientOptions http;
};

// The ready App. Throws the system's error when the data directory cannot be
// created, and "cannot build HTTP client" when the client cannot be built.
std::unique_ptr<App> setup_app(SetupOptions options);

}  // namespace tw::app
