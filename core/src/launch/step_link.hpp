#pragma once
// The client-link step: the link the in-game client talks to the launcher
// over, opened for a game that runs the client and entered in the game
// tables, with the variables that tell the game where it is and how to
// prove itself (launch/opened_link.hpp). A link that cannot be opened is a
// warning: the game starts without one. A later failure takes the link out
// again.

#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "launch/opened_link.hpp"
#include "launch/services.hpp"
#include "launch/state.hpp"

namespace tw::launch {

class GameTables;
struct Launcher;

// Reads the request and whether the client runs; adds the link, which it
// takes back when a later step fails.
struct ClientLinkStep {
  explicit ClientLinkStep(OpenClientLink opener = {}) : open(std::move(opener)) {}

  OpenClientLink open;  // unset: this launcher has no link

  std::string_view name() const noexcept { return "link"; }
  asio::awaitable<GameLink> run(const Launcher& l, const LaunchRequest& request, const ClientInUse& client) const;
  void undo(const Launcher& l, GameLink& link) const noexcept;

  // Opens instance `id`'s link and enters it in `games`, ending the link it
  // replaces. Never throws for the link itself.
  OpenedLink enter(GameTables& games, std::string id) const;
};

}  // namespace tw::launch
