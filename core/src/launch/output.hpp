#pragma once
// The game's output on its way to the page: a reader thread per game (its
// standard output and error come in one pipe, in the order written) copies
// each line byte for byte into the launch log and puts its text into the
// list of lines not sent yet, which the watcher empties every tick. Also the
// launch log's tail for the page when no run of this launcher session kept
// the output in memory.

#include <cstddef>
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

// Lines the readers appended and the watcher has not taken yet.
struct PendingLines {
  std::mutex mu;
  std::vector<std::string> lines;
};

// The launch log file of a game, shared by whoever reads its output.
class LaunchLog {
 public:
  // Creates or empties the file; throws tw::Error with the system message.
  static std::shared_ptr<LaunchLog> create(const std::filesystem::path& path);
  // Appends the bytes unchanged; a write error is ignored.
  void append(std::string_view bytes) noexcept;

 private:
  explicit LaunchLog(platform::File file) : file_(std::move(file)) {}
  std::mutex mu_;
  platform::File file_;
};

std::filesystem::path launch_log_path(const std::filesystem::path& instance_dir);
std::filesystem::path markers_path(const std::filesystem::path& instance_dir);

// The body of one reader thread: reads `stream` to its end, line by line
// (the last line may lack its line feed), appending the raw bytes to `log`
// (when there is one) and the text, invalid UTF-8 replaced and trailing white
// space cut, to `pending`. Never throws; a read error ends it like the end of
// the stream.
void read_game_output(platform::ReadPipe stream, std::shared_ptr<LaunchLog> log,
                      std::shared_ptr<PendingLines> pending) noexcept;

// Takes every pending line, leaving the list empty.
std::vector<std::string> take_pending(PendingLines& pending);

// Appends `lines` and drops the oldest beyond `cap`.
void append_capped(std::deque<std::string>& kept, const std::vector<std::string>& lines,
                   std::size_t cap = kKeptOutputLines);

// The last `n` lines of the instance's launch log: text with invalid UTF-8
// replaced, split at line feeds (a carriage return before one dropped, no
// empty line after a final line feed). An unreadable log gives none.
std::vector<std::string> launch_log_tail(const std::filesystem::path& instance_dir,
                                         std::size_t n = kKeptOutputLines);

}  // namespace tw::launch
