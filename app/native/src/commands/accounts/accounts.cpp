/*
 * Joins the launcher's state to the auth module for the account commands, the launch and the
 * start-up refresh. account_place packs the account store, data folder, key folder and locks into
 * one StorePlace, and the listing, the choice, the removal and the refresh check work through it.
 * account_services adds the HTTP client, endpoints, clock and blocking pool for the sign-in and
 * the token renewal.
 */
#include "commands/accounts/accounts.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/jobs.hpp"
#include "app/services.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "platform/opener.hpp"
#include "platform/seal.hpp"

namespace tw::app {

auth::StorePlace account_place(App& state) {
  std::filesystem::path key_folder;
  try {
    key_folder = platform::user_seal_folder();
  } catch (const std::exception&) {
    // Left empty: a save then fails with the sealing sentence.
  }
  // Makes an empty store on first access, so the callback can take a plain reference. The lambda
  // refers to the App, which must therefore outlive the returned place.
  return {[&state](const std::function<void(auth::Store&)>& f) {
            state.account_store.with([&](std::shared_ptr<auth::Store>& store) {
              if (!store) store = std::make_shared<auth::Store>();
              f(*store);
            });
          },
          state.data_root, std::move(key_folder), state.account_locks};
}

auth::AccountServices account_services(CommandContext ctx) {
  App& state = ctx.state;
  if (!state.web_client) throw Error("the HTTP client is not ready");
  return {{*state.web_client, state.endpoints, &system_clock()}, account_place(state), &ctx.app.runtime->blocking()};
}

std::vector<AccountView> list_accounts(CommandContext ctx) {
  return auth::read_store(account_place(ctx.state), [](const auth::Store& s) {
    std::vector<AccountView> views;
    for (const auto& a : s.accounts) views.push_back({a.uuid, a.name, a.skin_url, s.active == a.uuid});
    return views;
  });
}

Job<auth::SignInResult> add_account(CommandContext ctx) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  auth::BrowserSignIn sign_in{account_services(ctx), state.services.opener,
                             {.wait = state.services.sign_in_wait}};
  return spawn_job(state.jobs, app, "Signing in with Microsoft", [sign_in](std::shared_ptr<JobProgress> progress) {
    return auth::browser_sign_in_task(sign_in, std::move(progress));
  });
}

void set_active_account(CommandContext ctx, std::optional<std::string> uuid) {
  auth::change_and_save(account_place(ctx.state), [&](auth::Store& s) {
    // An absent uuid passes the check and leaves no account active. An unknown one throws before
    // the choice is touched.
    if (uuid && !s.find(*uuid)) throw Error("That account is no longer signed in.");
    s.active = uuid;
    return true;
  });
}

void remove_account(CommandContext ctx, std::string uuid) {
  auth::change_and_save(account_place(ctx.state), [&](auth::Store& s) {
    s.remove(uuid);
    return true;
  });
}

void start_account_refresh(CommandContext ctx) {
  const bool wanted = auth::read_store(account_place(ctx.state), [](const auth::Store& s) {
    return auth::wants_start_refresh(s, system_clock().unix_ms());
  });
  if (!wanted || !ctx.state.web_client) return;
  // The completion handler owns the ticket, so this work stays counted until the refresh ends. It
  // also ignores the exception, so a failed renewal stays silent.
  asio::co_spawn(ctx.app.runtime->executor(), auth::refresh_account_task(account_services(ctx)),
                 [ticket = ctx.state.work.enter()](std::exception_ptr) {});
}

}  // namespace tw::app
