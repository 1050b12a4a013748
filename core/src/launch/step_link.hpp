#pragma once
// The client-link step: the link the in-game client talks to the launcher
// over, opened for a game that runs the client and entered in the game
// tables, with the variables that tell the game where it is and how to
// prove itself. A link that cannot be opened is a warning: the game starts
// without one. A later failure takes the link out again.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/services.hpp"
#include "launch/step.hpp"

namespace tw::launch {

class GameTables;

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

// Needs whether the client runs; adds the link and its variables.
struct ClientLinkStep final : LaunchStep {
  explicit ClientLinkStep(OpenClientLink opener = {}) : open(std::move(opener)) {}

  OpenClientLink open;  // unset: this launcher has no link

  std::string_view name() const noexcept override { return "link"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;
  void undo(const Launcher& l, LaunchState& state) const noexcept override;

  // Opens instance `id`'s link and enters it in `games`, ending the link it
  // replaces. Never throws for the link itself.
  OpenedLink enter(GameTables& games, std::string id) const;
};

}  // namespace tw::launch
