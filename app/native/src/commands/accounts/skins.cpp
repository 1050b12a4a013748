#include "commands/accounts/skins.hpp"

#include <filesystem>
#include <utility>

#include "commands/accounts/accounts.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "base/error.hpp"
#include "platform/file_tree.hpp"
#include "skins/bodies.hpp"
#include "skins/changes.hpp"

namespace tw::app {

namespace fs = std::filesystem;

namespace {

skins::ProfileService profile_service(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not ready");
  return skins::profile_service(*state.web_client, state.endpoints);
}

// The work is named before it is awaited: g++ 12 mishandles a lambda made
// inside the awaited expression itself (it frees its captures twice).
asio::thread_pool& pool(const AppHandle& app) { return app.runtime->blocking(); }

// The note is keyed by the account that is active once the change is made;
// with none, nothing is noted.
void note_change(App& state, std::optional<fs::path> file, std::optional<std::string> variant, bool reset) {
  if (auto uuid = active_account_uuid(state))
    skins::record_skin_change(state.skin_changes, *uuid, std::move(file), std::move(variant), reset);
}

}  // namespace

std::optional<std::string> active_account_uuid(App& state) {
  return auth::read_store(account_place(state), [](const auth::Store& s) -> std::optional<std::string> {
    if (s.active && s.find(*s.active)) return s.active;
    return std::nullopt;
  });
}

asio::awaitable<std::string> require_signed_in_for_skins(App& state, const AppHandle& app) {
  std::optional<std::string> uuid = active_account_uuid(state);
  if (!uuid) throw Error("Sign in with a Microsoft account (Settings → Accounts) to change skins and capes.");
  auth::AccountServices services = account_services(state, app);
  std::optional<auth::Account> account = co_await auth::current_account_token(std::move(services), uuid);
  if (!account) throw Error("That account is no longer signed in.");
  co_return account->mc_token;
}

// ---- the library ----

asio::awaitable<skins::SkinLibrary> skin_library(App& state, const AppHandle& app) {
  auto work = [data = state.data_root] { return skins::load_skin_library(data); };
  co_return co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<skins::LibrarySkin> skin_add(App& state, const AppHandle& app, std::string path, std::string name,
                                             std::string variant) {
  auto work = [data = state.data_root, path = std::move(path), name = std::move(name), variant = std::move(variant)] {
    return skins::add_skin_file(data, path, name, variant);
  };
  co_return co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<void> skin_remove(App& state, const AppHandle& app, std::string id) {
  auto work = [data = state.data_root, id = std::move(id)] { skins::remove_library_skin(data, id); };
  co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<std::string> skin_image(App& state, const AppHandle& app, std::string kind, std::string id) {
  auto work = [data = state.data_root, kind = std::move(kind), id = std::move(id)] {
    return skins::read_skin_image(data, kind, id);
  };
  co_return co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<skins::LibraryCape> cape_save(App& state, const AppHandle& app, std::string data_url,
                                              std::string name, std::optional<std::uint32_t> frame_ms) {
  auto work = [data = state.data_root, data_url = std::move(data_url), name = std::move(name), frame_ms] {
    return skins::save_cape_data_url(data, data_url, name, frame_ms);
  };
  co_return co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<void> cape_remove(App& state, const AppHandle& app, std::string id) {
  auto work = [data = state.data_root, id = std::move(id)] { skins::remove_library_cape(data, id); };
  co_await async::run_blocking(pool(app), std::move(work));
}

asio::awaitable<void> cape_set_active(App& state, const AppHandle& app, std::optional<std::string> id) {
  auto work = [data = state.data_root, id = std::move(id)] { skins::set_active_library_cape(data, id); };
  co_await async::run_blocking(pool(app), std::move(work));
}

// ---- the profile ----

asio::awaitable<skins::Profile> skin_profile(App& state, const AppHandle& app) {
  std::string token = co_await require_signed_in_for_skins(state, app);
  skins::ProfileService service = profile_service(state);
  co_return co_await skins::get_profile(std::move(service), std::move(token));
}

// The library file is read before the sign-in is asked for, so a missing
// file is reported even when nobody is signed in.
asio::awaitable<skins::Profile> skin_use(App& state, const AppHandle& app, std::string id, std::string variant) {
  const fs::path file = skins::skin_file_path(state.data_root, id);
  auto work = [file]() -> std::string {
    try {
      return platform::read_regular_file(file);
    } catch (const std::exception&) {
      throw Error("That skin file is missing.");
    }
  };
  std::string png = co_await async::run_blocking(pool(app), std::move(work));
  std::string token = co_await require_signed_in_for_skins(state, app);
  skins::ProfileService service = profile_service(state);
  skins::Profile profile = co_await skins::upload_skin(std::move(service), std::move(token), std::move(png), variant);
  note_change(state, file, std::move(variant), false);
  co_return profile;
}

asio::awaitable<skins::Profile> skin_reset(App& state, const AppHandle& app) {
  std::string token = co_await require_signed_in_for_skins(state, app);
  skins::ProfileService service = profile_service(state);
  skins::Profile profile = co_await skins::reset_profile_skin(std::move(service), std::move(token));
  note_change(state, std::nullopt, std::nullopt, true);
  co_return profile;
}

asio::awaitable<skins::Profile> skin_set_variant(App& state, const AppHandle& app, std::string variant) {
  std::string token = co_await require_signed_in_for_skins(state, app);
  const skins::ProfileService service = profile_service(state);
  const skins::Profile current = co_await skins::get_profile(service, token);
  auto active = std::find_if(current.skins.begin(), current.skins.end(),
                             [](const skins::ProfileSkin& s) { return s.state == "ACTIVE"; });
  if (active == current.skins.end()) throw Error("This account has no skin to change.");
  skins::Profile profile = co_await skins::fetch_current_skin(service, std::move(token), active->url, variant);
  note_change(state, std::nullopt, std::move(variant), false);
  co_return profile;
}

asio::awaitable<skins::Profile> official_cape(App& state, const AppHandle& app, std::optional<std::string> cape_id) {
  std::string token = co_await require_signed_in_for_skins(state, app);
  skins::ProfileService service = profile_service(state);
  co_return co_await skins::put_profile_cape(std::move(service), std::move(token), std::move(cape_id));
}

asio::awaitable<std::string> image_data_url(const AppHandle& app, std::string path) {
  auto work = [path = std::move(path)] { return skins::read_image_data_url(path); };
  co_return co_await async::run_blocking(pool(app), std::move(work));
}

}  // namespace tw::app
