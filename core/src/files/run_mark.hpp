#pragma once
// Whose a file the launcher names after its run is: the mark in the names of
// its temporaries, swaps and argument files and in its unfinished-instance
// marks. Each run marks with a random token of its own, so two runs never
// share a mark, even where every run gets the same process id (a sandbox's
// own pid namespace). Earlier versions marked with the process id; those
// marks are still read.

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::files {

// This run's token: "tw" and 16 lower-case hex digits from the system's
// random source, made at the first call. A forked child is a run of its own
// and makes another.
std::string_view run_token();

// "{token}-{n}": the mark of the n-th file of its kind this run makes.
std::string numbered_mark(std::uint64_t n);

enum class Whose {
  not_a_mark,
  this_run,
  // Another run's token. Only where the caller holds what keeps launchers
  // apart (the data folder's lock, a swap's own lock) is that run over.
  another_run,
  // A process id (an earlier version's mark) that no process has now, or
  // that this process has: this run never marks with its id.
  dead_process,
  // A process id that another running process has (or a number no process
  // can have): its file may be written right now, whoever made it.
  live_process,
};

// The mark "{token}", "{token}-{n}", "{pid}" or "{pid}-{n}" (n decimal);
// not_a_mark for any other text.
Whose whose_mark(std::string_view mark) noexcept;

// Whether a file so marked is a run's that ended: another run's (see above)
// or a dead process's.
inline bool is_ended_run(Whose whose) { return whose == Whose::another_run || whose == Whose::dead_process; }

// Which ended runs' files a sweep takes: where the game, a pack or the user
// write beside the launcher a process id proves nothing (any file can be so
// named), so only a run's token does.
enum class TakenMarks {
  tokens,                  // another run's token only
  tokens_and_process_ids,  // and a process id that is gone or this process's
};

}  // namespace tw::files
