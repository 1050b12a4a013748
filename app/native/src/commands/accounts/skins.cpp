/*
 * Carries out the page's skin and cape commands. Library commands pass the data folder straight to
 * the skins module, while profile commands first obtain a game token through
 * require_signed_in_for_skins and then call the Minecraft services with it. A successful change of
 * skin or arm model is also noted in the App's skin_changes under the active account, and a failed
 * one throws before it gets there.
 */
#include "commands/accounts/skins.hpp"

#include <filesystem>
#include <utility>

#include "commands/accounts/accounts.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "base/error.hpp"
#include "platform/file_tree.hpp"
#include "skins/bodies.hpp"
#include "skins/changes.hpp"

namespace tw::app {

namespace fs = std::filesystem;

namespace {

// Throws when there is no HTTP client, so a profile command stops here before its request is made.
skins::ProfileService profile_service(const App& state) {
  if (!state.web_client) throw Error("the HTTP client is not ready");
  return skins::profile_service(*state.web_client, state.endpoints);
}

// The note is keyed by the account that is active once the change is made;
// with none, nothing is noted.
void note_change(App& state, std::optional<fs::path> file, std::optional<std::string> variant, bool reset) {
  if (auto uuid = active_account_uuid(state))
    skins::record_skin_change(state.skin_changes, *uuid, std::move(file), std::move(variant), reset);
}

}  // namespace

std::optional<std::string> active_account_uuid(App& state) {
  // The stored choice can name an account that the store no longer holds; that counts as nobody
  // being active.
  return auth::read_store(account_place(state), [](const auth::Store& s) -> std::optional<std::string> {
    if (s.active && s.find(*s.active)) return s.active;
    return std::nullopt;
  });
}

// Fails in two separate ways: no account is active at the start, or the account is gone by the
// time its token is fetched. The uuid is read once and passed on, so the token belongs to the
// account that was active at the start even if the choice changes during the wait.
asio::awaitable<std::string> require_signed_in_for_skins(CommandContext ctx) {
  std::optional<std::string> uuid = active_account_uuid(ctx.state);
  if (!uuid) throw Error("Sign in with a Microsoft account (Settings → Accounts) to change skins and capes.");
  auth::AccountServices services = account_services(ctx);
  std::optional<auth::Account> account = co_await auth::current_account_token(std::move(services), uuid);
  if (!account) throw Error("That account is no longer signed in.");
  co_return account->mc_token;
}

// ---- the library ----

skins::SkinLibrary skin_library(CommandContext ctx) { return skins::load_skin_library(ctx.state.data_root); }

skins::LibrarySkin skin_add(CommandContext ctx, files::PagePath path, std::string name, std::string variant) {
  return skins::add_skin_file(ctx.state.data_root, path, name, variant);
}

void skin_remove(CommandContext ctx, std::string id) { skins::remove_library_skin(ctx.state.data_root, id); }

std::string skin_image(CommandContext ctx, std::string kind, std::string id) {
  return skins::read_skin_image(ctx.state.data_root, kind, id);
}

skins::LibraryCape cape_save(CommandContext ctx, std::string data_url, std::string name,
                             std::optional<std::uint32_t> frame_ms) {
  return skins::save_cape_data_url(ctx.state.data_root, data_url, name, frame_ms);
}

void cape_remove(CommandContext ctx, std::string id) { skins::remove_library_cape(ctx.state.data_root, id); }

void cape_set_active(CommandContext ctx, std::optional<std::string> id) {
  skins::set_active_library_cape(ctx.state.data_root, id);
}

// ---- the profile ----

asio::awaitable<skins::Profile> skin_profile(CommandContext ctx) {
  App& state = ctx.state;
  std::string token = co_await require_signed_in_for_skins(ctx);
  skins::ProfileService service = profile_service(state);
  co_return co_await skins::get_profile(std::move(service), std::move(token));
}

// The library file is read before the sign-in is asked for, so a missing
// file is reported even when nobody is signed in. Asynchronous around its
// file work: the upload follows the read.
asio::awaitable<skins::Profile> skin_use(CommandContext ctx, std::string id, std::string variant) {
  App& state = ctx.state;
  // Only the path is worked out here; the file itself is read on the blocking pool below.
  const fs::path file = skins::skin_file_path(state.data_root, id);
  // Holds its own copy of the path, because it runs on a pool thread.
  auto work = [file]() -> std::string {
    try {
      return platform::read_regular_file(file);
    } catch (const std::exception&) {
      // Any read failure gets this one sentence, whatever the system reported.
      throw Error("That skin file is missing.");
    }
  };
  std::string png = co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(work));
  std::string token = co_await require_signed_in_for_skins(ctx);
  skins::ProfileService service = profile_service(state);
  // The variant is passed without a move because the note below still needs it.
  skins::Profile profile = co_await skins::upload_skin(std::move(service), std::move(token), std::move(png), variant);
  // Reached only once the upload has succeeded. The note gets the library file's path, which the
  // arm model change and the reset leave empty.
  note_change(state, file, std::move(variant), false);
  co_return profile;
}

asio::awaitable<skins::Profile> skin_reset(CommandContext ctx) {
  App& state = ctx.state;
  std::string token = co_await require_signed_in_for_skins(ctx);
  skins::ProfileService service = profile_service(state);
  skins::Profile profile = co_await skins::reset_profile_skin(std::move(service), std::move(token));
  // A reset has neither file nor variant to record, so the flag alone marks it.
  note_change(state, std::nullopt, std::nullopt, true);
  co_return profile;
}

// Changes the arm model of the skin the player already wears. It reads the profile, finds the skin
// marked active, and hands that skin's address with the new variant to fetch_current_skin. The
// service and the token are copied into the first call because the second one needs them again.
asio::awaitable<skins::Profile> skin_set_variant(CommandContext ctx, std::string variant) {
  App& state = ctx.state;
  std::string token = co_await require_signed_in_for_skins(ctx);
  const skins::ProfileService service = profile_service(state);
  const skins::Profile current = co_await skins::get_profile(service, token);
  auto active = std::find_if(current.skins.begin(), current.skins.end(),
                             [](const skins::ProfileSkin& s) { return s.state == "ACTIVE"; });
  // Without an active skin there is no address to work from, so nothing is changed or noted.
  if (active == current.skins.end()) throw Error("This account has no skin to change.");
  skins::Profile profile = co_await skins::fetch_current_skin(service, std::move(token), active->url, variant);
  // No library file is involved here, so only the variant is noted.
  note_change(state, std::nullopt, std::move(variant), false);
  co_return profile;
}

asio::awaitable<skins::Profile> official_cape(CommandContext ctx, std::optional<std::string> cape_id) {
  App& state = ctx.state;
  std::string token = co_await require_signed_in_for_skins(ctx);
  skins::ProfileService service = profile_service(state);
  // The optional id goes on unchanged, absent or not. Capes leave no entry in skin_changes, unlike
  // the skin commands above.
  co_return co_await skins::put_profile_cape(std::move(service), std::move(token), std::move(cape_id));
}

std::string image_data_url(files::PagePath path) { return skins::read_image_data_url(path); }

}  // namespace tw::app
