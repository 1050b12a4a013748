#include "launch/output.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tail.hpp"

namespace tw::launch {

std::string launch_log_full_note(std::uint64_t cap) {
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::string size = cap % mib == 0 ? fmt::format("{} MiB", cap / mib) : fmt::format("{} bytes", cap);
  return fmt::format("\n[Tarnwick stopped writing this log here: the game's output passed {}]\n", size);
}

std::shared_ptr<LaunchLog> LaunchLog::create(const std::filesystem::path& path, std::uint64_t cap) {
  return std::shared_ptr<LaunchLog>(new LaunchLog(platform::File::create_truncated(path, 0644), cap));
}

void LaunchLog::append(std::string_view bytes) noexcept {
  std::lock_guard lock(mu_);
  if (full_) return;
  try {
    const std::uint64_t room = cap_ - written_;
    if (bytes.size() <= room) {
      file_.write_all(bytes);
      written_ += bytes.size();
      return;
    }
    full_ = true;
    file_.write_all(bytes.substr(0, static_cast<std::size_t>(room)));
    written_ = cap_;
    file_.write_all(launch_log_full_note(cap_));
  } catch (...) {
    // A full disk must not stop the game's output from reaching the page.
  }
}

std::filesystem::path launch_log_path(const std::filesystem::path& instance_dir) {
  return instance_dir / "logs" / "tarnwick-launch.log";
}

std::filesystem::path markers_path(const std::filesystem::path& instance_dir) {
  return instance_dir / "logs" / "tarnwick-markers.jsonl";
}

namespace {

std::size_t line_cost(const std::string& line) { return line.size() + kLineOverheadBytes; }

// Where to cut `s` to keep at most `at` bytes: at `at`, or before the
// character that would be split there (a stray byte counts for itself).
std::size_t utf8_cut(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = at;
  while (i > 0 && at - i < 3 && (byte(i) & 0xC0) == 0x80) --i;
  const std::size_t length = byte(i) >= 0xF0 ? 4 : byte(i) >= 0xE0 ? 3 : byte(i) >= 0xC0 ? 2 : 1;
  return i < at && i + length > at ? i : at;
}

// One line in the making: its first bytes (a few past the cut, to find a
// character's end) and how many more there were.
struct LineBuffer {
  static constexpr std::size_t kept = kMaxLineBytes + 4;
  std::string start;
  std::uint64_t more = 0;

  void add(std::string_view piece) {
    const std::size_t take = std::min(piece.size(), kept - std::min(start.size(), kept));
    start.append(piece.substr(0, take));
    more += piece.size() - take;
  }
  bool empty() const { return start.empty() && more == 0; }
  void clear() {
    start.clear();
    more = 0;
  }
};

// A line's text once it ended: at its line feed (`ended`) or at the end of
// the output. The line feed and trailing white space go.
std::string finished_text(const LineBuffer& line, bool ended) {
  // A cut line's line feed is among the bytes past its start.
  if (line.more > 0) return line_text(line.start, ended ? line.more - 1 : line.more);
  std::string_view raw = line.start;
  if (ended) raw.remove_suffix(1);
  if (raw.size() > kMaxLineBytes) return line_text(raw);
  return std::string(text::trim_end(text::lossy_utf8(raw)));
}

}  // namespace

std::string line_text(std::string_view start, std::uint64_t more) {
  if (start.size() > kMaxLineBytes || more > 0) {
    const std::size_t keep = utf8_cut(start, kMaxLineBytes);
    const std::uint64_t cut = more + (start.size() - keep);
    std::string out = text::lossy_utf8(start.substr(0, keep));
    if (cut == 0) return out;
    return out + fmt::format(" [line cut: {} bytes more]", cut);
  }
  return text::lossy_utf8(start);
}

void add_pending(PendingLines& pending, std::string line) {
  std::lock_guard lock(pending.mu);
  pending.bytes += line_cost(line);
  pending.lines.push_back(std::move(line));
  while (pending.bytes > kPendingOutputBytes && pending.lines.size() > 1) {
    pending.bytes -= line_cost(pending.lines.front());
    pending.lines.pop_front();
    ++pending.left_out;
  }
}

void read_game_output(platform::ReadPipe stream, std::shared_ptr<LaunchLog> log,
                      std::shared_ptr<PendingLines> pending) noexcept {
  try {
    LineBuffer line;
    char buf[8192];
    for (;;) {
      std::size_t n = 0;
      try {
        n = stream.read(buf, sizeof buf);
      } catch (const Error&) {
        n = 0;
      }
      if (n == 0) break;
      std::string_view chunk(buf, n);
      if (log) log->append(chunk);
      while (!chunk.empty()) {
        const auto lf = chunk.find('\n');
        const std::size_t piece = lf == std::string_view::npos ? chunk.size() : lf + 1;
        line.add(chunk.substr(0, piece));
        chunk.remove_prefix(piece);
        if (lf == std::string_view::npos) break;
        add_pending(*pending, finished_text(line, true));
        line.clear();
      }
    }
    if (!line.empty()) add_pending(*pending, finished_text(line, false));
  } catch (...) {
    // Out of memory at worst; the reader ends like at the end of its stream.
  }
  stream.close();
}

std::vector<std::string> take_pending(PendingLines& pending) {
  std::lock_guard lock(pending.mu);
  std::vector<std::string> out;
  out.reserve(pending.lines.size() + 1);
  if (pending.left_out > 0)
    out.push_back(fmt::format("[Tarnwick left out {} lines here: the game wrote them faster than they could be shown]",
                              pending.left_out));
  for (auto& line : pending.lines) out.push_back(std::move(line));
  pending.lines.clear();
  pending.bytes = 0;
  pending.left_out = 0;
  return out;
}

void append_capped(std::deque<std::string>& kept, const std::vector<std::string>& lines, std::size_t cap,
                   std::size_t max_bytes) {
  kept.insert(kept.end(), lines.begin(), lines.end());
  while (kept.size() > cap) kept.pop_front();
  std::size_t bytes = 0;
  for (const auto& line : kept) bytes += line_cost(line);
  while (bytes > max_bytes && kept.size() > 1) {
    bytes -= line_cost(kept.front());
    kept.pop_front();
  }
}

std::vector<std::string> launch_log_tail(const std::filesystem::path& instance_dir, std::size_t n) {
  auto tail = platform::read_file_tail(launch_log_path(instance_dir), kKeptOutputBytes);
  if (!tail) return {};
  std::string_view all = tail->bytes;
  // A read that began inside a line has only its end: that line goes.
  if (!tail->whole) {
    const auto lf = all.find('\n');
    all.remove_prefix(lf == std::string_view::npos ? all.size() : lf + 1);
  }
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  while (!all.empty()) {
    const auto lf = all.find('\n');
    std::string_view raw = all.substr(0, lf);
    if (lf != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    lines.push_back(line_text(raw));
    bytes += line_cost(lines.back());
    while (lines.size() > n || (bytes > kKeptOutputBytes && lines.size() > 1)) {
      bytes -= line_cost(lines.front());
      lines.pop_front();
    }
    if (lf == std::string_view::npos) break;
    all.remove_prefix(lf + 1);
  }
  return {std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())};
}

}  // namespace tw::launch
