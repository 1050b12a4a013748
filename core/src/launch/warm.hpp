#pragma once
// The warm game: one game started ahead, hidden, for the instance the player
// most likely plays next, with the fingerprint of what its launch started
// and the cell that holds the time it was shown (0 while still warm). Also
// the pure decisions about it: which instance to warm, whether a warm game
// may still be handed over, and what the control file tells the game.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/meta.hpp"
#include "launch/running_game.hpp"

namespace tw::launch {

// The handover cell. 0 while the game is warm; the Unix ms of the handover
// once shown; kGoneUnseen once the watcher has claimed the game's end before
// any handover. The handover and the watcher each move it away from 0 with
// one compare-exchange, so exactly one of them decides about the game.
inline constexpr std::uint64_t kGoneUnseen = UINT64_MAX;

class WarmGame {
 public:
  std::string instance_id;
  std::string fingerprint;
  std::shared_ptr<RunningGame> child;  // the handle the watcher holds too
  std::shared_ptr<std::atomic<std::uint64_t>> shown_at_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t started_ms = 0;
};

// The handover claims the game at `now_ms`; false when the watcher has
// already claimed its end. A clock before 1970 still counts as shown.
bool claim_handover(std::atomic<std::uint64_t>& shown_at_ms, std::uint64_t now_ms);

// The watcher claims the end of a game nobody has been shown; none then.
// Otherwise the handover time (the game was shown and is an ordinary run).
std::optional<std::uint64_t> claim_unseen_exit(std::atomic<std::uint64_t>& shown_at_ms);

// A warm game this old or older is never handed over.
inline constexpr std::uint64_t kWarmMaxAgeMs = 21'600'000;

// The age of a game started at `started_ms`; 0 when the clock went back.
std::uint64_t warm_age_ms(std::uint64_t now_ms, std::uint64_t started_ms);
bool young_enough(std::uint64_t now_ms, std::uint64_t started_ms);

// "{instance id}|{active account uuid}|{theme}|{record as compact JSON}",
// nothing escaped.
std::string fingerprint_text(std::string_view instance_id, std::string_view account_uuid, std::string_view theme,
                             std::string_view record_json);

// The control file through which the in-game client learns to show itself.
inline constexpr std::string_view kControlFile = ".tarnwick-instant";
std::filesystem::path control_file_path(const std::filesystem::path& instance_dir);
// "show" for exactly "windowed", else "show fullscreen".
std::string_view control_text(std::string_view window_mode);

// Of records ordered newest first, the first with the in-game client on that
// has been played; that instance is warmed. None when no record qualifies.
std::optional<std::string> pick_warm_instance(const std::vector<instance::InstanceMeta>& newest_first);

}  // namespace tw::launch
