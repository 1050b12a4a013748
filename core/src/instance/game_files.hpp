#pragma once
// Readers of the files the game itself writes into an instance folder: the
// worlds under `saves`, the server list `servers.dat` and the servers joined
// in the last run (`logs/latest.log`). They never write and never fail:
// whatever cannot be read is skipped or gives an empty result. Blocking file
// work, for the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::instance {

struct WorldEntry {
  std::string folder;  // the folder name under `saves`, lossily as text
  std::string name;    // LevelName, else the folder name
  std::uint64_t last_ms = 0;  // LastPlayed above 0, else the mtime of level.dat, else 0
  std::optional<std::string> icon_path;

  bool operator==(const WorldEntry&) const = default;
};

struct ServerEntry {
  std::string name;  // as stored; the ip when blank
  std::string ip;    // as stored, untrimmed
  std::optional<std::string> icon;  // a PNG data URL

  bool operator==(const ServerEntry&) const = default;
};

// The worlds of `saves`, newest first; equal times keep the listing's order.
// A world whose level.dat cannot be decoded (or is larger than 64 MiB, which
// is then not read) is still listed, under its folder name; a folder without
// a readable level.dat is not. What a level.dat gave is kept by its path,
// size and modification time, so an unchanged file is not read again.
std::vector<WorldEntry> list_worlds(const std::filesystem::path& instance_dir);

// The entries of `servers.dat` in file order, those with a blank ip left out;
// a damaged file, or one larger than 64 MiB (not read), gives none. Only the
// first 10,000 entries are read, and what is kept of them is no more than
// the file holds.
std::vector<ServerEntry> read_servers_dat(const std::filesystem::path& instance_dir);

// The servers `logs/latest.log` shows the game connecting to, each once,
// ordered by its last connection (most recent last); the host alone for port
// 25565. Only the game's own connection line counts: "Connecting to {host},
// {port}" as the message of an INFO line, right after the line's
// "[time] [thread/INFO]: " head. At most the kMaxLoggedServers most recent
// are given, and an address longer than kMaxServerAddressBytes is passed
// over. A log that is not UTF-8, or larger than 64 MiB, gives none.
inline constexpr std::size_t kMaxLoggedServers = 1000;
inline constexpr std::size_t kMaxServerAddressBytes = 320;
std::vector<std::string> read_recent_servers_from_log(const std::filesystem::path& instance_dir);

// Whether `folder` holds `level.dat` as a regular file (links followed).
bool has_level_dat(const std::filesystem::path& folder);

}  // namespace tw::instance
