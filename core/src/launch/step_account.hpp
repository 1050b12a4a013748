#pragma once
// The account step: who plays. The active account with a game token good
// for more than five minutes, renewed through the sign-in services first
// when it is not; with nobody signed in, the settings' offline name under
// the game's own name-based id, with no network asked.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/guarded.hpp"
#include "files/settings.hpp"
#include "launch/command.hpp"
#include "launch/services.hpp"

namespace tw::launch {

struct Launcher;

// The player of a launch with nobody signed in: the settings' offline name
// with the game's own name-based id.
LaunchAccount offline_account(const std::string& name);

// The uuid of the active account of `accounts`; empty when nobody is signed
// in or there is no store.
std::string active_uuid(const Guarded<std::shared_ptr<auth::Store>>* accounts);

// Reads nothing of the launch so far; adds who plays.
struct AccountStep {
  AccountStep() = default;
  AccountStep(const Guarded<std::shared_ptr<auth::Store>>* store, SignInServices services)
      : accounts(store), sign_in(std::move(services)) {}

  // The launcher's account store; none: every launch plays offline.
  const Guarded<std::shared_ptr<auth::Store>>* accounts = nullptr;
  SignInServices sign_in;

  std::string_view name() const noexcept { return "account"; }
  asio::awaitable<LaunchAccount> run(const Launcher& l) const;

  // The player of a launch, the offline name read from `settings` only when
  // nobody is signed in (also when the active account went away while it
  // was being renewed). Throws the renewal's or the save's error.
  asio::awaitable<LaunchAccount> player(const Guarded<files::Settings>& settings) const;

  // The uuid of the active account; empty when nobody is signed in.
  std::string active_uuid() const;
};

}  // namespace tw::launch
