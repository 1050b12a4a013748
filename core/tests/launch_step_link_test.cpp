// The client-link step: an opened link is entered in the tables with the
// variables the game needs, and taken out again when the launch ends before
// the start took charge of it; a link that cannot be opened is one warning
// line and the game goes without.

#include "launch/step_link.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "launch/game_tables.hpp"

namespace tw::launch {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The link type belongs to the in-game link; the tables only compare and
// hold the handles, so any shared object stands in, and its use count tells
// who still holds it.
std::shared_ptr<ClientLink> stand_in_link() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<ClientLink>(owner, reinterpret_cast<ClientLink*>(owner.get()));
}

TEST(LaunchStepLink, AnOpenedLinkIsEnteredAndTakenOutUnlessHandedOver) {
  for (bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over);
    GameTables games;
    const auto previous = stand_in_link();
    games.set_client_link("inst", previous);
    const auto link = stand_in_link();
    std::vector<std::string> asked;
    ClientLinkStep step;
    step.open = [&](std::string id) -> std::optional<ClientPipe> {
      asked.push_back(id);
      return ClientPipe{link, "/run/user/1000/tarnwick-ipc-1", "secret"};
    };
    {
      OpenedLink opened = step.enter(games, "inst");
      EXPECT_EQ(asked, std::vector<std::string>{"inst"});
      EXPECT_EQ(opened.env(),
                (Env{{"TARNWICK_IPC_PIPE", "/run/user/1000/tarnwick-ipc-1"}, {"TARNWICK_IPC_SECRET", "secret"}}));
      EXPECT_EQ(games.client_link("inst"), link);  // the previous one is replaced
      EXPECT_EQ(previous.use_count(), 1);
      if (handed_over) opened.hand_over();
    }
    EXPECT_EQ(games.client_link("inst"), handed_over ? link : nullptr);
  }
}

TEST(LaunchStepLink, WithoutALinkTheGameGoesWithoutOne) {
  struct Case {
    const char* name;
    OpenClientLink open;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"no link in this launcher", {}, ""},
      {"none opened", [](std::string) { return std::optional<ClientPipe>(); }, ""},
      {"the socket cannot be made",
       [](std::string) -> std::optional<ClientPipe> { throw Error("socket path too long"); },
       "launcher link not available: socket path too long\n"},
      {"something else broke", [](std::string) -> std::optional<ClientPipe> { throw std::runtime_error("odd"); },
       "launcher link not available: odd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameTables games;
    ClientLinkStep step{c.open};
    testing::internal::CaptureStderr();
    {
      OpenedLink opened = step.enter(games, "inst");
      EXPECT_TRUE(opened.env().empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(games.client_link("inst"), nullptr);
  }
}

}  // namespace
}  // namespace tw::launch
