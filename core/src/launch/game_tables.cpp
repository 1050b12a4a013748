/*
 * Holds the shared state that launches, watchers and page requests meet in. An id is claimed while
 * its launch is under way, registered with a game handle, and removed when that game ends; output,
 * stop marks and links are kept beside it under the same id. Operations that replace or take out a
 * handle return it, so its last reference is not dropped while the table is locked. Removals that
 * could meet a newer run's entry compare the handle as well as the id.
 */
#include "launch/game_tables.hpp"

#include <algorithm>
#include <utility>

#include "launch/output.hpp"

namespace tw::launch {

bool GameTables::running(const std::string& id) const {
  return running_games.with([&](const auto& games) { return games.contains(id); });
}

bool GameTables::busy(const std::string& id) const {
  if (running(id)) return true;
  return launching_ids.with([&](const auto& ids) { return ids.contains(id); });
}

bool GameTables::any_running() const {
  return running_games.with([](const auto& games) { return !games.empty(); });
}

bool GameTables::idle() const {
  if (has_warm()) return false;
  if (any_running()) return false;
  return launching_ids.with([](const auto& ids) { return ids.empty(); });
}

bool GameTables::claim_launch(const std::string& id) {
  if (running(id)) return false;
  return launching_ids.with([&](auto& ids) { return ids.insert(id).second; });
}

void GameTables::end_launch(const std::string& id) {
  launching_ids.with([&](auto& ids) { ids.erase(id); });
}

// Indexing creates an empty handle for a new id, so the exchange returns null when nothing was
// there. Callers that may have to back out keep the returned handle for `unregister_game`.
std::shared_ptr<RunningGame> GameTables::register_game(const std::string& id, std::shared_ptr<RunningGame> child) {
  return running_games.with([&](auto& games) { return std::exchange(games[id], std::move(child)); });
}

// The same id may by now belong to a later run. Comparing handles lets the end of the earlier game
// leave that newer entry alone.
bool GameTables::remove_game(const std::string& id, const std::shared_ptr<RunningGame>& child) {
  return running_games.with([&](auto& games) {
    auto it = games.find(id);
    if (it == games.end() || it->second != child) return false;
    games.erase(it);
    return true;
  });
}

void GameTables::unregister_game(const std::string& id, const std::shared_ptr<RunningGame>& child,
                                 std::shared_ptr<RunningGame> previous) {
  running_games.with([&](auto& games) {
    auto it = games.find(id);
    if (it == games.end() || it->second != child) return;
    if (previous) {
      // The caller still holds `child`, so the handle overwritten here is not the last one and no
      // game is destroyed under the lock.
      it->second = std::move(previous);
    } else {
      games.erase(it);
    }
  });
}

std::shared_ptr<RunningGame> GameTables::running_game(const std::string& id) const {
  return running_games.with([&](const auto& games) -> std::shared_ptr<RunningGame> {
    auto it = games.find(id);
    return it == games.end() ? nullptr : it->second;
  });
}

// The outer optional tells a missing entry from an entry with a null handle: the first gives none,
// the second an empty list. The handle is copied out, so the marks are read after the table's lock
// is released.
std::optional<std::vector<RunningGame::Mark>> GameTables::run_marks(const std::string& id) const {
  const auto entry = running_games.with([&](const auto& games) -> std::optional<std::shared_ptr<RunningGame>> {
    auto it = games.find(id);
    if (it == games.end()) return std::nullopt;
    return it->second;
  });
  if (!entry) return std::nullopt;
  return *entry ? (*entry)->marks() : std::vector<RunningGame::Mark>{};
}

std::map<std::string, std::vector<RunningGame::Mark>> GameTables::running_marks() const {
  // The handles are copied under the table's lock, their marks read outside it.
  const auto games = running_games.copy();
  std::map<std::string, std::vector<RunningGame::Mark>> out;
  for (const auto& [id, game] : games) out.emplace(id, game ? game->marks() : std::vector<RunningGame::Mark>{});
  return out;
}

// The look-up comes before the marking, each under its own lock. A mark set for an id without a
// game would stay behind and make a later run's exit look like a stop by the user.
std::shared_ptr<RunningGame> GameTables::request_stop(const std::string& id) {
  auto child = running_game(id);
  if (child) stop_requests.with([&](auto& ids) { ids.insert(id); });
  return child;
}

// The erase both tests and clears the mark, so one request accounts for one exit and a second call
// returns false.
bool GameTables::take_stop_request(const std::string& id) {
  return stop_requests.with([&](auto& ids) { return ids.erase(id) > 0; });
}

// Indexing creates the entry when there is none. From here on `kept_log` returns an empty list
// instead of none, which keeps `game_log` from falling back to the log on disk.
void GameTables::clear_log(const std::string& id) {
  game_logs.with([&](auto& logs) { logs[id].clear(); });
}

void GameTables::append_log(const std::string& id, const std::vector<std::string>& lines) {
  game_logs.with([&](auto& logs) { append_capped(logs[id], lines, kGameLogLines); });
}

std::optional<std::vector<std::string>> GameTables::kept_log(const std::string& id) const {
  return game_logs.with([&](const auto& logs) -> std::optional<std::vector<std::string>> {
    auto it = logs.find(id);
    if (it == logs.end()) return std::nullopt;
    return std::vector<std::string>(it->second.begin(), it->second.end());
  });
}

std::vector<std::string> GameTables::last_log_lines(const std::string& id, std::size_t n) const {
  return game_logs.with([&](const auto& logs) {
    std::vector<std::string> out;
    auto it = logs.find(id);
    if (it == logs.end()) return out;
    const auto& kept = it->second;
    // Bounding by the kept size keeps the start iterator inside the deque: with 3 lines kept and
    // `n` 10 all 3 are returned, with 5000 kept and `n` 200 the last 200.
    const std::size_t take = std::min(kept.size(), n);
    out.assign(kept.end() - static_cast<std::ptrdiff_t>(take), kept.end());
    return out;
  });
}

std::shared_ptr<ClientLink> GameTables::set_client_link(const std::string& id, std::shared_ptr<ClientLink> link) {
  return client_links.with([&](auto& links) { return std::exchange(links[id], std::move(link)); });
}

// `only` is compared by address and never dereferenced, so the end of one run cannot take out the
// link of the next. The handle is moved out before the erase, which leaves the moment of its
// destruction to the caller.
std::shared_ptr<ClientLink> GameTables::take_client_link(const std::string& id, const ClientLink* only) {
  return client_links.with([&](auto& links) -> std::shared_ptr<ClientLink> {
    auto it = links.find(id);
    if (it == links.end() || (only && it->second.get() != only)) return nullptr;
    std::shared_ptr<ClientLink> out = std::move(it->second);
    links.erase(it);
    return out;
  });
}

std::shared_ptr<ClientLink> GameTables::client_link(const std::string& id) const {
  return client_links.with([&](const auto& links) -> std::shared_ptr<ClientLink> {
    auto it = links.find(id);
    return it == links.end() ? nullptr : it->second;
  });
}

std::shared_ptr<WarmGame> GameTables::put_warm(std::shared_ptr<WarmGame> warm) {
  return warm_game.with([&](auto& slot) { return std::exchange(slot, std::move(warm)); });
}

std::shared_ptr<WarmGame> GameTables::take_warm() {
  return warm_game.with([](auto& slot) { return std::exchange(slot, nullptr); });
}

// The comparison and the emptying happen under one lock, so when an exit and a handover both reach
// for the warm game, one gets it and the other gets null.
std::shared_ptr<WarmGame> GameTables::take_warm_of(const std::shared_ptr<RunningGame>& child) {
  return warm_game.with([&](auto& slot) -> std::shared_ptr<WarmGame> {
    if (!slot || slot->child != child) return nullptr;
    return std::exchange(slot, nullptr);
  });
}

bool GameTables::has_warm() const {
  return warm_game.with([](const auto& slot) { return slot != nullptr; });
}

}  // namespace tw::launch
