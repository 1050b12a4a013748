#pragma once
// The account step: who plays. The active account with a game token good
// for more than five minutes, renewed through the sign-in services first
// when it is not; with nobody signed in, the settings' offline name under
// the game's own name-based id, with no network asked.

#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "base/guarded.hpp"
#include "files/settings.hpp"
#include "launch/command.hpp"

namespace tw::auth {
struct AccountServices;
struct Store;
}  // namespace tw::auth

namespace tw::launch {

// The player of a launch with nobody signed in: the settings' offline name
// with the game's own name-based id.
LaunchAccount offline_account(const std::string& name);

// The sign-in services over the launcher's account store, built when a
// renewal may be needed; throws when they cannot be had.
using SignInServices = std::function<auth::AccountServices()>;

struct AccountStep {
  // The launcher's account store; none: every launch plays offline.
  const Guarded<std::shared_ptr<auth::Store>>* accounts = nullptr;
  SignInServices sign_in;

  // The player of a launch, the offline name read from `settings` only when
  // nobody is signed in (also when the active account went away while it
  // was being renewed). Throws the renewal's or the save's error.
  asio::awaitable<LaunchAccount> player(const Guarded<files::Settings>& settings) const;

  // The uuid of the active account; empty when nobody is signed in.
  std::string active_uuid() const;
};

}  // namespace tw::launch
