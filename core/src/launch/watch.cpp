/*
 * Turns what a game leaves behind into launch times and record changes. MarkerReader::read_new can
 * be called again and again, carrying its place in the marker file between calls in `offset_` and
 * `passing_over_`. launch_timings works on marks already counted from the launch start, and its
 * result reaches the instance record through apply_game_exit, which changes the record in memory
 * only.
 */
#include "launch/watch.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/text.hpp"
#include "platform/file_tail.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"

namespace tw::launch {

std::vector<std::pair<std::string, std::uint64_t>> MarkerReader::read_new() {
  std::vector<std::pair<std::string, std::uint64_t>> marks;
  auto bytes = platform::read_file_from(path_, offset_, kMarkerReadBytes);
  if (!bytes) return marks;
  std::string_view part = *bytes;
  if (passing_over_) {
    const auto lf = part.find('\n');
    offset_ += lf == std::string_view::npos ? part.size() : lf + 1;
    if (lf == std::string_view::npos) return marks;
    part.remove_prefix(lf + 1);
    passing_over_ = false;
  }
  const auto last_lf = part.rfind('\n');
  if (last_lf == std::string_view::npos) {
    // A whole read without a line feed: a line too long to be a mark.
    if (part.size() == kMarkerReadBytes) {
      // Without this step each later look would read the same full block again. A block cut
      // shorter by the skip above never gets here and waits for its line feed.
      offset_ += part.size();
      passing_over_ = true;
    }
    return marks;
  }
  part = part.substr(0, last_lf + 1);
  if (!text::is_valid_utf8(part)) return marks;
  // Moved before parsing, so a line that turns out to be no mark is not looked at again.
  offset_ += last_lf + 1;
  while (!part.empty()) {
    const auto lf = part.find('\n');
    std::string_view line = part.substr(0, lf);
    part.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      const auto v = record::parse_json(line, {.positions = false});
      if (!v.is_object()) continue;
      auto mark = v.find("mark");
      auto epoch = v.find("epoch_ms");
      // A negative or fractional epoch is not an unsigned number, so its line is skipped.
      if (mark == v.end() || !mark->is_string() || epoch == v.end() || !epoch->is_number_unsigned()) continue;
      marks.emplace_back(mark->get<std::string>(), epoch->get<std::uint64_t>());
    } catch (...) {
      // Not JSON: the game's business, skipped.
    }
  }
  return marks;
}

namespace {

std::optional<std::uint64_t> first_mark(const std::vector<instance::LaunchMark>& marks, std::string_view name) {
  for (const auto& [n, ms] : marks)
    if (n == name) return ms;
  return std::nullopt;
}

}  // namespace

LaunchTimings launch_timings(const std::vector<instance::LaunchMark>& marks, std::uint64_t started_ms,
                             std::optional<std::uint64_t> handover_ms) {
  if (!handover_ms) return {first_mark(marks, "title_first_render"), first_mark(marks, "splash_done")};
  auto shown = first_mark(marks, "instant_shown");
  if (!shown) return {};
  const std::uint64_t at = started_ms + *shown;
  // Start 1000, mark 5000 and handover 5900 give 6000 - 5900 = 100. With a handover at 6100 the
  // unsigned difference would wrap, hence the 0.
  const std::uint64_t ms = at > *handover_ms ? at - *handover_ms : 0;
  return {ms, ms};
}

void apply_game_exit(instance::InstanceMeta& meta, const GameExit& exit) {
  // A clock set back during play adds nothing, where the unsigned difference would wrap to a huge
  // time.
  if (exit.now_ms > exit.play_start_ms) meta.playtime_ms += exit.now_ms - exit.play_start_ms;

  // Each joined server once, at its last join, after the ones not joined
  // again: one pass over each list, however many servers were joined.
  std::unordered_set<std::string_view> joined;
  // Joins a, b, a give a, b here; walked backwards below, they are appended as b, a, with the last
  // join at the end. The views point into `exit`, which outlives them.
  std::vector<std::string_view> newest_first;
  for (auto it = exit.joined_servers.rbegin(); it != exit.joined_servers.rend(); ++it)
    if (joined.insert(*it).second) newest_first.push_back(*it);
  std::erase_if(meta.recent_servers, [&](const instance::RecentServer& s) { return joined.contains(s.ip); });
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
    meta.recent_servers.push_back({std::string(*it), exit.now_ms});
  if (meta.recent_servers.size() > kRecentServers)
    meta.recent_servers.erase(meta.recent_servers.begin(),
                              meta.recent_servers.end() - static_cast<std::ptrdiff_t>(kRecentServers));

  // A crash replaces the old diagnosis even when it has none itself. A game that was stopped
  // proves nothing, so the earlier crash stays; other exits clear it.
  if (exit.crashed) {
    meta.last_crash = exit.diagnosis;
  } else if (!exit.stopped) {
    meta.last_crash.reset();
  }

  if (exit.fps) meta.fps_results.push_back(*exit.fps);

  meta.last_played_ms = exit.start_ms;
  meta.last_launch = instance::LaunchTimes{exit.start_ms,   exit.timings.to_title_ms, exit.timings.to_usable_ms,
                                           exit.marks,      exit.exit_code,           exit.stopped};
  // The first time measured becomes the best, and later ones can only lower it. A launch without a
  // title time leaves it alone.
  if (exit.timings.to_title_ms)
    meta.best_to_title_ms = std::min(meta.best_to_title_ms.value_or(*exit.timings.to_title_ms), *exit.timings.to_title_ms);
}

}  // namespace tw::launch
