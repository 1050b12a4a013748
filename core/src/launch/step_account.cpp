#include "launch/step_account.hpp"

#include <optional>
#include <utility>

#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "launch/prepare.hpp"

namespace tw::launch {
namespace {

const auth::Account* active_of(const std::shared_ptr<auth::Store>& store) {
  return store ? store->active_account() : nullptr;
}

}  // namespace

asio::awaitable<LaunchAccount> AccountStep::player(const Guarded<files::Settings>& settings) const {
  std::optional<auth::Account> found;
  // Nobody signed in needs no network, nor the services.
  const bool signed_in =
      accounts && accounts->with([](const std::shared_ptr<auth::Store>& store) { return active_of(store) != nullptr; });
  if (signed_in) {
    auto looking = auth::current_account_token(sign_in(), std::nullopt);
    found = co_await std::move(looking);
  }
  if (found) co_return LaunchAccount{found->name, found->uuid, found->mc_token};
  const std::string name = settings.with([](const files::Settings& s) { return s.offline_name; });
  co_return offline_account(name);
}

std::string AccountStep::active_uuid() const {
  if (!accounts) return {};
  return accounts->with([](const std::shared_ptr<auth::Store>& store) {
    const auth::Account* a = active_of(store);
    return a ? a->uuid : std::string();
  });
}

}  // namespace tw::launch
