#pragma once
// The launcher's tables of games: what runs, what is being started, which
// runs the user stopped, the output kept of each run, the in-game links and
// the warm game. Every rule about an instance being busy, and every change
// of these tables, is one operation here. Each table has its own lock, held
// for one look-up, insertion or removal and never across a wait; no two are
// held at once.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "launch/running_game.hpp"
#include "launch/warm.hpp"

namespace tw::launch {

class ClientLink;

inline constexpr std::size_t kGameLogLines = 5000;

class GameTables {
 public:
  Guarded<std::map<std::string, std::shared_ptr<RunningGame>>> running_games;
  Guarded<std::set<std::string>> launching_ids;
  Guarded<std::set<std::string>> stop_requests;
  Guarded<std::map<std::string, std::deque<std::string>>> game_logs;
  Guarded<std::map<std::string, std::shared_ptr<ClientLink>>> client_links;
  Guarded<std::shared_ptr<WarmGame>> warm_game;

  // ---- busy ----

  // Whether instance `id`'s game runs.
  bool running(const std::string& id) const;
  // Running, or a launch of it under way.
  bool busy(const std::string& id) const;
  bool any_running() const;
  // Nothing warm, running or starting.
  bool idle() const;

  // ---- launches ----

  // Puts `id` into `launching_ids`; false, with nothing changed, when its
  // game runs or another launch of it is under way. The insertion tests and
  // inserts in one step, so of two claims only one gets in.
  bool claim_launch(const std::string& id);
  void end_launch(const std::string& id);

  // ---- running games ----

  // Puts the game in under `id`; the handle that was there is given back.
  std::shared_ptr<RunningGame> register_game(const std::string& id, std::shared_ptr<RunningGame> child);
  // Takes `id`'s entry out only while it is still `child`; true when it did.
  bool remove_game(const std::string& id, const std::shared_ptr<RunningGame>& child);
  // Undoes `register_game` while the entry is still `child`: `previous` goes
  // back, or the entry goes when there was none.
  void unregister_game(const std::string& id, const std::shared_ptr<RunningGame>& child,
                       std::shared_ptr<RunningGame> previous);
  std::shared_ptr<RunningGame> running_game(const std::string& id) const;
  // The marks of `id`'s run, none when its game does not run.
  std::optional<std::vector<RunningGame::Mark>> run_marks(const std::string& id) const;
  // The marks of every game that runs, by instance id: the running games as
  // of one look-up.
  std::map<std::string, std::vector<RunningGame::Mark>> running_marks() const;

  // ---- stop requests ----

  // Marks the running game of `id` as stopped by the user and gives its
  // handle; none, with nothing marked, when it does not run.
  std::shared_ptr<RunningGame> request_stop(const std::string& id);
  // Consumes the mark; true when there was one.
  bool take_stop_request(const std::string& id);

  // ---- output ----

  // Empties the kept output of `id` for a new run.
  void clear_log(const std::string& id);
  // Appends lines, dropping the oldest beyond 5,000 or `kKeptOutputBytes`.
  void append_log(const std::string& id, const std::vector<std::string>& lines);
  // The kept output of this session's last run; none without one.
  std::optional<std::vector<std::string>> kept_log(const std::string& id) const;
  // Its last `n` lines, oldest first.
  std::vector<std::string> last_log_lines(const std::string& id, std::size_t n) const;

  // ---- in-game links ----

  // Puts in `id`'s link; the one it replaces is given back (drop it outside
  // any lock: that ends its server).
  std::shared_ptr<ClientLink> set_client_link(const std::string& id, std::shared_ptr<ClientLink> link);
  // Takes `id`'s link out when it is `only` (any link when null).
  std::shared_ptr<ClientLink> take_client_link(const std::string& id, const ClientLink* only = nullptr);
  std::shared_ptr<ClientLink> client_link(const std::string& id) const;

  // ---- the warm slot ----

  // Fills the slot; what it held is given back.
  std::shared_ptr<WarmGame> put_warm(std::shared_ptr<WarmGame> warm);
  std::shared_ptr<WarmGame> take_warm();
  // Empties the slot only while it holds the warm game of `child`.
  std::shared_ptr<WarmGame> take_warm_of(const std::shared_ptr<RunningGame>& child);
  bool has_warm() const;
};

// Holds a claimed launch and ends it on every way out.
class LaunchClaim {
 public:
  LaunchClaim(GameTables& tables, std::string id) : tables_(tables), id_(std::move(id)) {}
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;
  ~LaunchClaim() { tables_.end_launch(id_); }

 private:
  GameTables& tables_;
  std::string id_;
};

}  // namespace tw::launch
