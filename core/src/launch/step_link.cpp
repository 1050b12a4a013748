#include "launch/step_link.hpp"

#include <cstdio>
#include <optional>

#include "base/error.hpp"
#include "launch/game_watch.hpp"
#include "launch/launcher.hpp"
#include "launch/state.hpp"

namespace tw::launch {

OpenedLink::OpenedLink(GameTables& games, std::string id, ClientPipe pipe)
    : games_(&games), id_(std::move(id)), link_(pipe.link) {
  env_.emplace_back("TARNWICK_IPC_PIPE", std::move(pipe.name));
  env_.emplace_back("TARNWICK_IPC_SECRET", std::move(pipe.secret));
  // The link it replaces goes at the end of this statement, outside the
  // lock: that ends the previous link's server.
  games_->set_client_link(id_, std::move(pipe.link));
}

OpenedLink::~OpenedLink() {
  if (link_) drop_client_link(*games_, id_, link_);
}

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

asio::awaitable<void> ClientLinkStep::run(const Launcher& l, LaunchState& state) const {
  // Only a game that runs the in-game client has anybody to talk to.
  if (!state.client_in_use) co_return;
  state.link.emplace(enter(*l.games, state.id));
  state.env.insert(state.env.end(), state.link->env().begin(), state.link->env().end());
}

void ClientLinkStep::undo(const Launcher&, LaunchState& state) const noexcept {
  state.link.reset();  // a link not handed over leaves the tables with it
}

}  // namespace tw::launch
