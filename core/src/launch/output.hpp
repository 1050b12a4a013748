#pragma once
// The game's output on its way to the page: a reader thread per game (its
// standard output and error come in one pipe, in the order written) copies
// the bytes as they come into the launch log and puts the text of each line
// into the list of lines not sent yet, which the watcher empties every tick.
// Also the launch log's tail for the page when no run of this launcher
// session kept the output in memory. The game decides how much it prints, so
// every one of these is bounded in bytes: a line past `kMaxLineBytes` keeps
// its start and says it was cut, the lines waiting and the lines kept drop
// their oldest past their byte bounds, the launch log ends with a note at its
// cap, and the tail is read from the end of the file only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace tw::launch {

inline constexpr std::size_t kKeptOutputLines = 5000;
// A longer line reaches the page as its first bytes and a note of the rest.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
// The lines kept of one run (and the tail read of a stored log), and the
// lines waiting for the watcher's next tick, in bytes at most. A line counts
// with `kLineOverheadBytes` beside its text, so empty lines are bounded too.
inline constexpr std::size_t kKeptOutputBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kPendingOutputBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kLineOverheadBytes = 32;
// The launch log holds the game's first bytes up to this many, then a note.
inline constexpr std::uint64_t kLaunchLogBytes = 64ull * 1024 * 1024;

// Lines the readers appended and the watcher has not taken yet: at most
// `kPendingOutputBytes`, the oldest dropped (and counted) beyond.
struct PendingLines {
  std::mutex mu;
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::uint64_t left_out = 0;
};

// The launch log file of a game, shared by whoever reads its output.
class LaunchLog {
 public:
  // Creates or empties the file; throws tw::Error with the system message.
  static std::shared_ptr<LaunchLog> create(const std::filesystem::path& path, std::uint64_t cap = kLaunchLogBytes);
  // Appends the bytes unchanged up to the log's cap; where a byte beyond it
  // would go, `launch_log_full_note` goes, and nothing more is written. A
  // write error is ignored.
  void append(std::string_view bytes) noexcept;

 private:
  LaunchLog(platform::File file, std::uint64_t cap) : file_(std::move(file)), cap_(cap) {}
  std::mutex mu_;
  platform::File file_;
  std::uint64_t cap_;
  std::uint64_t written_ = 0;
  bool full_ = false;
};

// The line that ends a launch log cut at `cap` bytes.
std::string launch_log_full_note(std::uint64_t cap);

std::filesystem::path launch_log_path(const std::filesystem::path& instance_dir);
std::filesystem::path markers_path(const std::filesystem::path& instance_dir);

// The text of a line for the page: its bytes up to `kMaxLineBytes` (never a
// character split), invalid UTF-8 replaced, then, when more followed (the
// bytes beyond the first `kMaxLineBytes` of `start`, plus `more`), a note
// saying how many bytes were cut.
std::string line_text(std::string_view start, std::uint64_t more = 0);

// The body of one reader thread: reads `stream` to its end, appending the
// raw bytes to `log` (when there is one) and the text of each line (the last
// may lack its line feed), cut as `line_text` cuts and trailing white space
// removed, to `pending`. Holds no more than `kMaxLineBytes` of a line, however
// long. Never throws; a read error ends it like the end of the stream.
void read_game_output(platform::ReadPipe stream, std::shared_ptr<LaunchLog> log,
                      std::shared_ptr<PendingLines> pending) noexcept;

// Puts one line into `pending`, dropping the oldest beyond its byte bound.
void add_pending(PendingLines& pending, std::string line);

// Takes every pending line, leaving the list empty; a note saying how many
// lines were dropped comes first when any were.
std::vector<std::string> take_pending(PendingLines& pending);

// Appends `lines` and drops the oldest beyond `cap` lines or `max_bytes`
// (the newest line always stays).
void append_capped(std::deque<std::string>& kept, const std::vector<std::string>& lines,
                   std::size_t cap = kKeptOutputLines, std::size_t max_bytes = kKeptOutputBytes);

// The last `n` lines of the instance's launch log, read from its last
// `kKeptOutputBytes` only: text with invalid UTF-8 replaced, split at line
// feeds (a carriage return before one dropped, no empty line after a final
// line feed), each cut as `line_text` cuts; the first line is left out when
// the read began inside it. An unreadable log gives none.
std::vector<std::string> launch_log_tail(const std::filesystem::path& instance_dir,
                                         std::size_t n = kKeptOutputLines);

}  // namespace tw::launch
