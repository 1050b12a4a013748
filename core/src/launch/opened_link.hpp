#pragma once
// `OpenedLink`: the in-game link of one launch from its opening until the
// start takes charge of it. A launch that ends before takes the link out of
// the game tables again, which closes its server.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launch/services.hpp"

namespace tw::launch {

class GameTables;

class OpenedLink {
 public:
  OpenedLink(GameTables& games, std::string id) : games_(&games), id_(std::move(id)) {}
  OpenedLink(GameTables& games, std::string id, ClientPipe pipe);
  OpenedLink(OpenedLink&&) = default;
  OpenedLink(const OpenedLink&) = delete;
  OpenedLink& operator=(const OpenedLink&) = delete;
  // The link it held leaves the tables first.
  OpenedLink& operator=(OpenedLink&& other) noexcept;
  ~OpenedLink();

  // TARNWICK_IPC_PIPE and TARNWICK_IPC_SECRET; none without a link.
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  // From here a failed start takes the link out itself.
  void hand_over() { link_.reset(); }

 private:
  GameTables* games_;
  std::string id_;
  std::shared_ptr<ClientLink> link_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace tw::launch
