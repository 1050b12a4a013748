/*
 * Settles the name, id and token the game starts with. `run` hands the settings to `player`, which
 * looks for an active account under the store's guard, asks for its token after leaving the guard,
 * and falls back to the offline name when either finds nobody. A missing store and a store with no
 * active account are treated alike throughout.
 */
#include "launch/step_account.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {
namespace {

std::string md5_uuid_hex(std::string_view text) {
  std::string md;
  try {
    md = digest::of(digest::Algorithm::md5, text);
  } catch (const Error&) {
    throw Error("cannot make the offline player's id");
  }
  // Only the marker bits change: a byte 6 of 0xab becomes 0x3b, and a byte 8 of 0xff becomes 0xbf.
  md[6] = static_cast<char>((md[6] & 0x0f) | 0x30);  // version 3: name-based with MD5
  md[8] = static_cast<char>((md[8] & 0x3f) | 0x80);  // the standard variant
  return digest::to_hex(md);
}

// The result points to the store's own account, so callers use it only inside `with` and take out
// a flag or a copy.
const auth::Account* active_of(const std::shared_ptr<auth::Store>& store) {
  return store ? store->active_account() : nullptr;
}

}  // namespace

LaunchAccount offline_account(const std::string& name) {
  // The game's own offline id: "OfflinePlayer:" and the name, hashed.
  return {name, md5_uuid_hex("OfflinePlayer:" + name), "0"};
}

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

asio::awaitable<LaunchAccount> AccountStep::run(const Launcher& l) const {
  auto looking = player(*l.settings);
  co_return co_await std::move(looking);
}

std::string AccountStep::active_uuid() const { return launch::active_uuid(accounts); }

std::string active_uuid(const Guarded<std::shared_ptr<auth::Store>>* accounts) {
  if (!accounts) return {};
  return accounts->with([](const std::shared_ptr<auth::Store>& store) {
    const auth::Account* a = active_of(store);
    return a ? a->uuid : std::string();
  });
}

}  // namespace tw::launch
