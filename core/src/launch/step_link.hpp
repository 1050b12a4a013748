#pragma once
// The client-link step: the link the in-game client talks to the launcher
// over, opened for a game that runs the client and entered in the game
// tables, with the variables that tell the game where it is and how to
// prove itself. A link that cannot be opened is a warning: the game starts
// without one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launch/game_tables.hpp"

namespace tw::launch {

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

// The instance's link from its opening until the start takes charge of it:
// a launch that ends before takes the link out of the tables again, which
// closes its server.
class OpenedLink {
 public:
  OpenedLink(GameTables& games, std::string id) : games_(&games), id_(std::move(id)) {}
  OpenedLink(GameTables& games, std::string id, ClientPipe pipe);
  OpenedLink(OpenedLink&&) = default;
  OpenedLink(const OpenedLink&) = delete;
  OpenedLink& operator=(const OpenedLink&) = delete;
  OpenedLink& operator=(OpenedLink&&) = delete;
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

struct ClientLinkStep {
  OpenClientLink open;  // unset: this launcher has no link

  // Opens instance `id`'s link and enters it in `games`, ending the link it
  // replaces. Never throws for the link itself.
  OpenedLink run(GameTables& games, std::string id) const;
};

}  // namespace tw::launch
