// The in-game account switcher: list the signed-in accounts, switch the
// launcher's active account (handing the game its token), and add an
// account through the browser sign-in without leaving the game.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/accounts/accounts.hpp"
#include "app/events.hpp"
#include "app/services.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "ipc/link.hpp"
#include "ipc/requests.hpp"
#include "platform/opener.hpp"
#include "report/progress.hpp"

namespace tw::ipc {

using json = nlohmann::json;

namespace {

constexpr const char* kSwitchGone = "That account is no longer signed in to the launcher.";
constexpr const char* kNotSignedIn = "This account is not signed in to the launcher.";

// The stored uuid of the first account that `uuid` names.
std::optional<std::string> stored_uuid(app::App& state, const std::string& uuid) {
  return auth::read_store(app::account_place(state), [&](const auth::Store& s) -> std::optional<std::string> {
    for (const auth::Account& a : s.accounts)
      if (uuid_eq_ignoring_dashes(a.uuid, uuid)) return a.uuid;
    return std::nullopt;
  });
}

asio::awaitable<std::optional<auth::Account>> account_with_token(const Request& r, std::string uuid) {
  auth::AccountServices services = app::account_services(r.ctx());
  co_return co_await auth::current_account_token(std::move(services), std::move(uuid));
}

}  // namespace

asio::awaitable<std::string> ipc_signed_in_account(const Request& r) {
  const std::optional<std::string> uuid = stored_uuid(r.state, r.text("uuid"));
  if (!uuid) throw Error(kNotSignedIn);
  std::optional<auth::Account> account = co_await account_with_token(r, *uuid);
  if (!account) throw Error(kNotSignedIn);
  co_return account->mc_token;
}

asio::awaitable<json> accounts_request(const Request& r) {
  json list = auth::read_store(app::account_place(r.state), [](const auth::Store& s) {
    json out = json::array();
    for (const auth::Account& a : s.accounts)
      out.push_back({{"uuid", a.uuid}, {"name", a.name}, {"active", s.active == a.uuid}});
    return out;
  });
  co_return json{{"accounts", std::move(list)}};
}

asio::awaitable<json> switch_request(const Request& r) {
  const std::optional<std::string> uuid = stored_uuid(r.state, r.text("uuid"));
  if (!uuid) throw Error(kSwitchGone);
  std::optional<auth::Account> account = co_await account_with_token(r, *uuid);
  if (!account) throw Error(kSwitchGone);
  const auth::StorePlace place = app::account_place(r.state);
  auto make_active = [&place, &uuid] {
    auth::change_and_save(place, [&](auth::Store& s) {
      s.active = *uuid;
      return true;
    });
  };
  co_await async::run_blocking(r.app.runtime->blocking(), std::move(make_active));
  r.app.emit(app::Events::accounts_changed);
  co_return json{{"name", account->name}, {"token", account->mc_token}, {"uuid", account->uuid}};
}

// The page's own sign-in, run inside the request: nobody reads its stages,
// so a browser that cannot be opened ends the request at once instead of
// showing the address there; the page hears of the new account through
// "accounts-changed".
asio::awaitable<json> add_request(const Request& r) {
  auth::BrowserSignIn sign_in{app::account_services(r.ctx()), r.state.services.opener,
                              {.wait = r.state.services.sign_in_wait}, /*link_as_stage=*/false};
  auto unread = std::make_shared<report::JobProgress>();
  auth::Account account = co_await auth::browser_sign_in(std::move(sign_in), std::move(unread));
  r.app.emit(app::Events::accounts_changed);
  co_return json{{"name", account.name}, {"uuid", account.uuid}};
}

}  // namespace tw::ipc
