#pragma once
// The payloads of the game events the page follows a game by. Core owns
// them and sends them as a `GameEvent`; the application names each one
// (its event table) and writes it for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "instance/diagnosis.hpp"
#include "instance/launch_times.hpp"
#include "record/record.hpp"
#include "report/failure.hpp"

namespace tw::launch {

struct GameLogEvent {
  std::string id;
  std::vector<std::string> lines;
};
TW_RECORD(GameLogEvent, TW_REQ(id), TW_REQ(lines))

struct GameMarkEvent {
  std::string id;
  std::string name;
  std::uint64_t ms = 0;
};
TW_RECORD(GameMarkEvent, TW_REQ(id), TW_REQ(name), TW_REQ(ms))

// Where a game is; written as the texts below.
enum class GameState { starting, running, exited };
TW_ENUM_TEXTS(GameState, {GameState::starting, "starting"}, {GameState::running, "running"},
              {GameState::exited, "exited"})

// `crash` is left out when there is none.
struct GameStateEvent {
  std::string id;
  GameState state = GameState::starting;
  std::optional<std::int32_t> code;
  std::optional<std::string> error;
  std::optional<instance::Diagnosis> crash;
  // The kind of `error`, when the page words it.
  std::optional<FailureClass> failure;
};
TW_RECORD(GameStateEvent, TW_REQ(id), TW_REQ(state), TW_OPT(code), TW_OPT(error), TW_OPT_OMIT(crash),
          TW_OPT_OMIT(failure))

struct FpsResultEvent {
  std::string id;
  std::optional<instance::FpsResult> result;
};
TW_RECORD(FpsResultEvent, TW_REQ(id), TW_OPT(result))

using GameEvent = std::variant<GameStateEvent, GameMarkEvent, GameLogEvent, FpsResultEvent>;

}  // namespace tw::launch
