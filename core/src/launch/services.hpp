#pragma once
// `LaunchServices`: what the launch's steps take from outside the launch,
// one service for each step that needs one. The application fills it once
// over its state; `launch_steps` (launch/steps.hpp) builds the steps over it.
// The launcher's own services for the catalogue, Adoptium and the repair are
// made here in launch/ too (`catalogue_sync`, `adoptium_installer`,
// `reinstall_files`): the application hands those its HTTP client, its
// addresses and its installer. A service left unset is one the launcher does
// not have: no accounts plays offline, no link starts the game without one,
// and a step that cannot go without its service fails the launch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "instance/meta.hpp"

namespace tw::auth {
struct AccountServices;
struct Store;
}  // namespace tw::auth
namespace tw::version {
struct JavaInstall;
}

namespace tw::launch {

class ClientLink;

// Prepares `mods` of the instance in the folder for the client jar it can
// run with (none: there is no client for its version); true when it changed
// the record. Throws the failure of the install.
using SyncMods = std::function<asio::awaitable<bool>(std::filesystem::path, instance::InstanceMeta&,
                                                     std::optional<std::filesystem::path>)>;

// The sign-in services over the launcher's account store, built when a
// renewal may be needed; throws when they cannot be had.
using SignInServices = std::function<auth::AccountServices()>;

// The in-game client's link of one launch: the server end and what the game
// needs to find and prove itself to it.
struct ClientPipe {
  std::shared_ptr<ClientLink> link;
  std::string name;
  std::string secret;
};

// Opens the link for the instance's game; none when this launcher has no
// link, throws when it cannot be opened.
using OpenClientLink = std::function<std::optional<ClientPipe>(std::string)>;

// Installs the Java runtime of a major version and gives it; throws on failure.
using JavaInstaller = std::function<asio::awaitable<version::JavaInstall>(std::uint32_t)>;

// Reinstalls the instance's files in the folder; throws on failure.
using RepairFiles = std::function<asio::awaitable<void>(std::filesystem::path)>;

struct LaunchServices {
  // The content step: the in-game client's mods made ready.
  SyncMods sync_mods;
  // The account step: the launcher's account store (none: every launch
  // plays offline) and the sign-in services a renewal goes through.
  const Guarded<std::shared_ptr<auth::Store>>* accounts = nullptr;
  SignInServices sign_in;
  // The switches step: whether the desktop's applications are light,
  // asked only when the theme setting leaves it to the desktop.
  std::function<bool()> prefers_light_theme;
  // The link step; unset: this launcher has no link.
  OpenClientLink open_link;
  // The Java step: the fast Java installed when it is missing.
  JavaInstaller install_java;
  // The start step: the one automatic repair when the installed files changed.
  RepairFiles repair;
  // The warm game's handovers are timed by it; it outlives the steps.
  const Clock* clock = &system_clock();
};

}  // namespace tw::launch
