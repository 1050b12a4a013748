#include "launch/opened_link.hpp"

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

OpenedLink& OpenedLink::operator=(OpenedLink&& other) noexcept {
  if (this == &other) return *this;
  if (link_) drop_client_link(*games_, id_, link_);
  games_ = other.games_;
  id_ = std::move(other.id_);
  link_ = std::move(other.link_);
  env_ = std::move(other.env_);
  return *this;
}

OpenedLink::~OpenedLink() {
  if (link_) drop_client_link(*games_, id_, link_);
}

}  // namespace tw::launch
