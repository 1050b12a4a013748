#include "launch/output.hpp"

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"

namespace tw::launch {

std::shared_ptr<LaunchLog> LaunchLog::create(const std::filesystem::path& path) {
  return std::shared_ptr<LaunchLog>(new LaunchLog(platform::File::create_truncated(path, 0644)));
}

void LaunchLog::append(std::string_view bytes) noexcept {
  std::lock_guard lock(mu_);
  try {
    file_.write_all(bytes);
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

void take_line(std::string_view raw, LaunchLog* log, PendingLines& pending) {
  if (log) log->append(raw);
  std::string line(text::trim_end(text::lossy_utf8(raw)));
  std::lock_guard lock(pending.mu);
  pending.lines.push_back(std::move(line));
}

}  // namespace

void read_game_output(platform::ReadPipe stream, std::shared_ptr<LaunchLog> log,
                      std::shared_ptr<PendingLines> pending) noexcept {
  try {
    std::string partial;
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
      for (;;) {
        const auto lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
          partial.append(chunk);
          break;
        }
        if (partial.empty()) {
          take_line(chunk.substr(0, lf + 1), log.get(), *pending);
        } else {
          partial.append(chunk.substr(0, lf + 1));
          take_line(partial, log.get(), *pending);
          partial.clear();
        }
        chunk.remove_prefix(lf + 1);
      }
    }
    if (!partial.empty()) take_line(partial, log.get(), *pending);
  } catch (...) {
    // Out of memory at worst; the reader ends like at the end of its stream.
  }
  stream.close();
}

std::vector<std::string> take_pending(PendingLines& pending) {
  std::lock_guard lock(pending.mu);
  return std::exchange(pending.lines, {});
}

void append_capped(std::deque<std::string>& kept, const std::vector<std::string>& lines, std::size_t cap) {
  kept.insert(kept.end(), lines.begin(), lines.end());
  while (kept.size() > cap) kept.pop_front();
}

std::vector<std::string> launch_log_tail(const std::filesystem::path& instance_dir, std::size_t n) {
  std::string bytes;
  try {
    bytes = platform::read_regular_file(launch_log_path(instance_dir));
  } catch (const Error&) {
    return {};
  }
  const std::string all = text::lossy_utf8(bytes);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t lf = all.find('\n', pos);
    std::size_t end = lf == std::string::npos ? all.size() : lf;
    std::size_t cut = end;
    if (lf != std::string::npos && cut > pos && all[cut - 1] == '\r') --cut;
    lines.emplace_back(all, pos, cut - pos);
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

}  // namespace tw::launch
