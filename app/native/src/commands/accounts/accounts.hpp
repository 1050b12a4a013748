#pragma once
// The page's account commands (list, add through the browser sign-in, choose
// the active account, remove one), and the bridge from `App` to the core's
// account work for the launch, the in-game link and the start-up refresh.

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/jobs.hpp"
#include "auth/accounts.hpp"
#include "record/record.hpp"

namespace tw::app {

// One account as the page sees it; tokens never leave the store.
struct AccountView {
  std::string uuid;
  std::string name;
  std::optional<std::string> skin_url;
  bool active = false;
};
TW_RECORD(AccountView, TW_REQ(uuid), TW_REQ(name), TW_OPT(skin_url), TW_REQ(active))

std::vector<AccountView> list_accounts(CommandContext ctx);
Job<auth::SignInResult> add_account(CommandContext ctx);
void set_active_account(CommandContext ctx, std::optional<std::string> uuid);
void remove_account(CommandContext ctx, std::string uuid);


// `App`'s account store as the core reaches it, sealed with the user's key.
auth::StorePlace account_place(App& state);
// Everything the core's account work needs of the running launcher; throws
// when the shared HTTP client is not there.
auth::AccountServices account_services(CommandContext ctx);

// Start-up: renews the active account in the background when its token ends
// within six hours.
void start_account_refresh(CommandContext ctx);

}  // namespace tw::app
