/*
 * Makes the warm game's decisions without touching files or processes. The two claims share one
 * atomic cell and settle the race between handover and exit: whichever moves it from 0 first wins,
 * and the other learns it from its result.
 */
#include "launch/warm.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tw::launch {

bool claim_handover(std::atomic<std::uint64_t>& shown_at_ms, std::uint64_t now_ms) {
  // 0 means "still warm" and kGoneUnseen "ended unseen": neither can be a
  // handover time.
  const std::uint64_t at = std::clamp<std::uint64_t>(now_ms, 1, kGoneUnseen - 1);
  std::uint64_t expected = 0;
  return shown_at_ms.compare_exchange_strong(expected, at);
}

std::optional<std::uint64_t> claim_unseen_exit(std::atomic<std::uint64_t>& shown_at_ms) {
  std::uint64_t expected = 0;
  if (shown_at_ms.compare_exchange_strong(expected, kGoneUnseen)) return std::nullopt;
  // The failed exchange loaded the cell's current value into `expected`: after a handover at 5000
  // this returns 5000.
  return expected;
}

std::uint64_t warm_age_ms(std::uint64_t now_ms, std::uint64_t started_ms) {
  // The comparison guards an unsigned subtraction: with now at 900 and a start at 1000 it would
  // wrap to a huge age and make `young_enough` false.
  return now_ms > started_ms ? now_ms - started_ms : 0;
}

bool young_enough(std::uint64_t now_ms, std::uint64_t started_ms) {
  return warm_age_ms(now_ms, started_ms) < kWarmMaxAgeMs;
}

std::string fingerprint_text(std::string_view instance_id, std::string_view account_uuid, std::string_view theme,
                             std::string_view record_json) {
  return fmt::format("{}|{}|{}|{}", instance_id, account_uuid, theme, record_json);
}

std::filesystem::path control_file_path(const std::filesystem::path& instance_dir) {
  return instance_dir / kControlFile;
}

std::string_view control_text(std::string_view window_mode) {
  return window_mode == "windowed" ? "show" : "show fullscreen";
}

std::optional<std::string> pick_warm_instance(const std::vector<instance::InstanceMeta>& newest_first) {
  for (const auto& meta : newest_first)
    if (meta.tarnwick_client && meta.last_played_ms) return meta.id;
  return std::nullopt;
}

}  // namespace tw::launch
