#include "instance/game_files.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "nbt/nbt.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

// Only regular files are opened: a FIFO named like a game file must not
// hang a pool thread. The game's own files are read up to the size their
// contents may unpack to, measured before reading.
std::optional<std::string> read_game_file(const fs::path& p, std::uint64_t limit = nbt::kMaxBytes) {
  try {
    return platform::read_regular_file(p, limit);
  } catch (...) {
    return std::nullopt;
  }
}

struct LevelData {
  std::string name;
  std::int64_t last_played = 0;
};

// What one level.dat gave, kept by its path, size and time: the listing is
// asked for again and again, and a level.dat may inflate to 64 MiB.
struct LevelRead {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::optional<LevelData> data;  // none: it did not decode
};

class LevelCache {
 public:
  std::optional<std::optional<LevelData>> find(const std::string& key, const platform::FileStat& st) {
    std::lock_guard lock(mu_);
    auto it = reads_.find(key);
    if (it == reads_.end() || it->second.size != st.size || it->second.mtime_ms != st.mtime_ms) return std::nullopt;
    return it->second.data;
  }
  void keep(const std::string& key, const platform::FileStat& st, std::optional<LevelData> data) {
    std::lock_guard lock(mu_);
    // Bounded: a launcher with more worlds than this simply reads some again.
    if (reads_.size() >= kMaxEntries && !reads_.contains(key)) reads_.clear();
    reads_[key] = LevelRead{st.size, st.mtime_ms, std::move(data)};
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  std::mutex mu_;
  std::unordered_map<std::string, LevelRead> reads_;
};

LevelCache& level_cache() {
  static LevelCache cache;
  return cache;
}

LevelData read_level_dat(const std::string& bytes) {
  nbt::Reader r(bytes);
  r.enter_root();
  std::optional<LevelData> data;
  nbt::read_fields(r, {"Data"}, [&](nbt::Tag tag, const std::string& key) {
    nbt::Reader::expect(tag, nbt::Tag::compound, key);
    r.enter_compound();
    LevelData level;
    nbt::read_fields(r, {"LevelName", "LastPlayed"}, [&](nbt::Tag t, const std::string& k) {
      if (k == "LevelName") {
        nbt::Reader::expect(t, nbt::Tag::string, k);
        level.name = r.read_string();
      } else {
        nbt::Reader::expect(t, nbt::Tag::long_, k);
        level.last_played = r.read_long();
      }
    });
    data = std::move(level);
  });
  if (!data) throw Error("missing field `Data`", ErrorKind::parse);
  return *data;
}

// The most entries of a server list that are read: the game's own lists hold
// tens. What lies beyond is not looked at, so a file of millions of (empty)
// entries costs no more than its first ones.
constexpr std::int32_t kMaxServerEntries = 10'000;

// The entries worth listing, in file order: one with a blank ip is dropped
// as soon as it is read, before anything is kept of it.
std::vector<ServerEntry> read_server_list(const std::string& bytes) {
  nbt::Reader r(bytes);
  r.enter_root();
  std::vector<ServerEntry> out;
  bool seen = false;
  nbt::Tag tag;
  std::string key;
  while (r.next(tag, key)) {
    if (key != "servers") {
      r.skip(tag);
      continue;
    }
    if (seen) throw Error("duplicate field `servers`", ErrorKind::parse);
    seen = true;
    nbt::Reader::expect(tag, nbt::Tag::list, key);
    nbt::Tag element;
    const std::int32_t count = r.enter_list(element);
    if (count > 0) nbt::Reader::expect(element, nbt::Tag::compound, key);
    for (std::int32_t i = 0; i < count; ++i) {
      if (i == kMaxServerEntries) return out;
      r.enter_compound();
      std::optional<std::string> name, ip, icon;
      nbt::read_fields(r, {"name", "ip", "icon"}, [&](nbt::Tag t, const std::string& k) {
        nbt::Reader::expect(t, nbt::Tag::string, k);
        (k == "name" ? name : (k == "ip" ? ip : icon)) = r.read_string();
      });
      if (!ip || text::trim(*ip).empty()) continue;
      ServerEntry entry;
      entry.ip = std::move(*ip);
      entry.name = name && !text::trim(*name).empty() ? std::move(*name) : entry.ip;
      if (icon) entry.icon = "data:image/png;base64," + *icon;
      out.push_back(std::move(entry));
    }
    r.leave_list();
  }
  return out;
}

}  // namespace

std::vector<WorldEntry> list_worlds(const fs::path& instance_dir) {
  const fs::path saves = instance_dir / "saves";
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(saves);
  } catch (...) {
    return {};
  }
  std::vector<WorldEntry> out;
  for (const auto& entry : entries) {
    const fs::path world = saves / entry.name;
    const fs::path level = world / "level.dat";
    platform::FileStat st;
    try {
      st = platform::stat_following_links(level);
    } catch (...) {
      continue;
    }
    if (!st.regular) continue;
    std::optional<LevelData> data;
    if (auto known = level_cache().find(level.native(), st)) {
      data = std::move(*known);
    } else {
      // One larger than anything the game writes is not read at all: the
      // world is listed under its folder name, as one that does not decode.
      if (st.size <= nbt::kMaxBytes) {
        std::optional<std::string> bytes = read_game_file(level);
        if (!bytes) continue;
        try {
          data = read_level_dat(nbt::gunzip_or_raw(std::move(*bytes)));
        } catch (...) {
        }
      }
      level_cache().keep(level.native(), st, data);
    }
    WorldEntry w;
    w.folder = text::lossy_utf8(entry.name.native());
    w.name = w.folder;
    if (data) {
      if (!data->name.empty()) w.name = data->name;
      if (data->last_played > 0) w.last_ms = static_cast<std::uint64_t>(data->last_played);
    }
    // Listed under its folder name with the file's time.
    if (w.last_ms == 0) w.last_ms = st.mtime_ms;
    const fs::path icon = world / "icon.png";
    try {
      if (platform::stat_following_links(icon).regular) w.icon_path = text::path_text(icon);
    } catch (...) {
    }
    out.push_back(std::move(w));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorldEntry& a, const WorldEntry& b) { return a.last_ms > b.last_ms; });
  return out;
}

std::vector<ServerEntry> read_servers_dat(const fs::path& instance_dir) {
  std::optional<std::string> bytes = read_game_file(instance_dir / "servers.dat");
  if (!bytes) return {};
  try {
    return read_server_list(*bytes);
  } catch (...) {
    return {};
  }
}

namespace {

// The message of a line the game's log pattern wrote, "[12:00:00] [Render
// thread/INFO]: message": the game's connection line is one of its own
// messages, so the same words inside another message (a chat line, a mod's
// text) or a line of another shape never count as a joined server.
std::optional<std::string_view> game_info_message(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const std::size_t time_end = line.find("] [");
  if (time_end == std::string_view::npos) return std::nullopt;
  const std::size_t head_end = line.find("]: ", time_end + 3);
  if (head_end == std::string_view::npos || !line.substr(0, head_end).ends_with("/INFO")) return std::nullopt;
  return line.substr(head_end + 3);
}

// The address a connection line names, if it is one.
std::optional<std::string> logged_address(std::string_view line) {
  constexpr std::string_view kMarker = "Connecting to ";
  const std::optional<std::string_view> message = game_info_message(line);
  if (!message || !message->starts_with(kMarker)) return std::nullopt;
  const std::string_view rest = message->substr(kMarker.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view host = text::trim(rest.substr(0, comma));
  std::string_view port = rest.substr(comma + 1);
  port = text::trim(port.substr(0, port.find(',')));
  if (host.empty() || host.find(' ') != std::string_view::npos) return std::nullopt;
  if (host.size() + port.size() > kMaxServerAddressBytes) return std::nullopt;
  return port == "25565" ? std::string(host) : fmt::format("{}:{}", host, port);
}

}  // namespace

std::vector<std::string> read_recent_servers_from_log(const fs::path& instance_dir) {
  std::optional<std::string> log = read_game_file(instance_dir / "logs" / "latest.log");
  if (!log || !text::is_valid_utf8(*log)) return {};
  // From the newest line back, each address taken at its last connection
  // and looked up once: the work is the log's length, however many lines
  // connect.
  std::vector<std::string> newest_first;
  std::unordered_set<std::string> seen;
  std::string_view rest = *log;
  while (!rest.empty() && newest_first.size() < kMaxLoggedServers) {
    const std::size_t lf = rest.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<std::string> address = logged_address(line);
    if (address && seen.insert(*address).second) newest_first.push_back(std::move(*address));
  }
  return {std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend())};
}

bool has_level_dat(const fs::path& folder) {
  try {
    return platform::stat_following_links(folder / "level.dat").regular;
  } catch (...) {
    return false;
  }
}

}  // namespace tw::instance
