#include "launch/step_link.hpp"

#include <cstdio>
#include <optional>

#include "base/error.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {

OpenedLink ClientLinkStep::enter(GameTables& games, std::string id) const {
  std::optional<ClientPipe> pipe;
  try {
    if (open) pipe = open(id);
  } catch (const Error& e) {
    std::fprintf(stderr, "launcher link not available: %s\n", e.message().c_str());
  } catch (...) {
    std::fprintf(stderr, "launcher link not available: %s\n", current_error_text().c_str());
  }
  if (!pipe) return OpenedLink(games, std::move(id));
  return OpenedLink(games, std::move(id), std::move(*pipe));
}

asio::awaitable<GameLink> ClientLinkStep::run(const Launcher& l, const LaunchRequest& request,
                                              const ClientInUse& client) const {
  GameLink link;
  // Only a game that runs the in-game client has anybody to talk to.
  if (client.jar) link.opened.emplace(enter(*l.games, request.id));
  co_return link;
}

void ClientLinkStep::undo(const Launcher&, GameLink& link) const noexcept {
  link.opened.reset();  // a link not handed over leaves the tables with it
}

}  // namespace tw::launch
