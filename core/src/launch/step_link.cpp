#include "launch/step_link.hpp"

#include <cstdio>

#include "base/error.hpp"
#include "launch/game_watch.hpp"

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

OpenedLink ClientLinkStep::run(GameTables& games, std::string id) const {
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

}  // namespace tw::launch
