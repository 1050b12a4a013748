#pragma once
// The instance record `tarnwick.json`: the launcher's own memory of one
// instance (identity, versions, launch options, installed content, play
// statistics, timings, backups, last crash, user marks). Nothing keeps it in
// memory: a change reads the file, changes the keys it owns and writes the
// whole record back, under the instance's lock (instance/record_lock.hpp).
// The launch description of the installed game is instance/launch_description.hpp.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "instance/diagnosis.hpp"
#include "instance/launch_times.hpp"
#include "record/record.hpp"

namespace tw::instance {

enum class ContentKind { mod, resourcepack, shader };
TW_ENUM_TEXTS(ContentKind, {ContentKind::mod, "mod"}, {ContentKind::resourcepack, "resourcepack"},
              {ContentKind::shader, "shader"})

// What the launcher installed from the catalogue for one content file.
struct ContentRef {
  std::string project_id;
  std::string version_id;
  std::string version_number;
  std::string title;
  std::optional<std::string> icon_url;
  ContentKind kind = ContentKind::mod;

  bool operator==(const ContentRef&) const = default;
};
TW_RECORD(ContentRef, TW_REQ(project_id), TW_REQ(version_id), TW_REQ(version_number),
          TW_REQ(title), TW_OPT(icon_url), TW_REQ(kind))

// A content file's SHA-1, valid while its size and modification time (whole
// Unix milliseconds) both still match.
struct HashEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string sha1;

  bool operator==(const HashEntry&) const = default;
};
TW_RECORD(HashEntry, TW_REQ(size), TW_REQ(mtime_ms), TW_REQ(sha1))

struct ModsBackup {
  std::string id;  // also the name of the backup's folder
  std::uint64_t at_ms = 0;
  std::string reason;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const ModsBackup&) const = default;
};
TW_RECORD(ModsBackup, TW_REQ(id), TW_REQ(at_ms), TW_REQ(reason), TW_REQ(files), TW_REQ(bytes))

struct RecentServer {
  std::string ip;  // "host:port" as joined
  std::uint64_t at_ms = 0;

  bool operator==(const RecentServer&) const = default;
};
TW_RECORD(RecentServer, TW_REQ(ip), TW_REQ(at_ms))

// The keys the record and the page's rows of it begin with, the same values
// in both.
struct InstanceHead {
  std::string id;
  std::string name;
  std::string minecraft;
  std::string fabric_loader;
  std::string preset;
  std::uint64_t created_ms = 0;
  std::optional<std::uint64_t> last_played_ms;
  std::optional<LaunchTimes> last_launch;
  std::optional<std::uint64_t> best_to_title_ms;

  bool operator==(const InstanceHead&) const = default;
};

// `content` and `hash_cache` are keyed by content key: the file's folder in
// the instance, "/", and its name without ".disabled", so switching a file
// off or on keeps its entries. std::map keeps them in byte order, so equal
// records give equal bytes (the launch fingerprint compares those bytes).
struct InstanceMeta : InstanceHead {
  std::uint32_t memory_mb = 4096;
  bool app_cds = false;
  bool tarnwick_client = true;
  std::optional<std::filesystem::path> java_override;
  bool fast_java = false;
  bool fps_boost = false;
  std::map<std::string, ContentRef> content;
  std::map<std::string, HashEntry> hash_cache;
  std::uint64_t playtime_ms = 0;
  std::optional<std::string> icon;
  std::string window_mode = "windowed";
  std::optional<std::string> graphics_preset;
  std::vector<FpsResult> fps_results;  // oldest first
  std::vector<ModsBackup> mods_backups;  // oldest first
  std::vector<std::string> frozen;
  std::vector<RecentServer> recent_servers;  // oldest first
  std::optional<Diagnosis> last_crash;
  bool favorite = false;
  std::string gc;
  std::vector<std::string> synced;
  std::vector<std::string> managed;

  bool operator==(const InstanceMeta&) const = default;
};
TW_RECORD(InstanceMeta, TW_REQ(id), TW_REQ(name), TW_REQ(minecraft), TW_REQ(fabric_loader),
          TW_REQ(preset), TW_REQ(created_ms), TW_OPT(last_played_ms), TW_OPT(last_launch),
          TW_OPT(best_to_title_ms), TW_DEF(memory_mb, 4096), TW_DEF(app_cds, false),
          TW_DEF(tarnwick_client, true), TW_OPT(java_override), TW_DEF(fast_java, false),
          TW_DEF(fps_boost, false), TW_DEF(content), TW_DEF(hash_cache), TW_DEF(playtime_ms, 0),
          TW_OPT(icon), TW_DEF(window_mode, "windowed"), TW_OPT(graphics_preset),
          TW_DEF(fps_results), TW_DEF(mods_backups), TW_DEF(frozen), TW_DEF(recent_servers),
          TW_OPT(last_crash), TW_DEF(favorite, false), TW_DEF(gc), TW_DEF(synced),
          TW_DEF(managed))

// The file name of the record inside an instance folder.
inline constexpr std::string_view kMetaFile = "tarnwick.json";

// A new record: `name` trimmed of white space at both ends, `created_ms` the
// clock's time, every other key its new-record value. Touches no file.
InstanceMeta new_instance_meta(std::string id, std::string_view name, std::string minecraft,
                               std::string fabric_loader, std::string preset,
                               std::uint32_t memory_mb,
                               std::optional<std::filesystem::path> java_override,
                               const Clock& clock = system_clock());

// The record in `instance_dir`'s `tarnwick.json`. A file that cannot be read
// fails with "no tarnwick.json in {folder}" over the system error; a broken
// record with the reader's own message alone.
InstanceMeta read_instance_meta(const std::filesystem::path& instance_dir);

// Replaces `instance_dir`'s `tarnwick.json` with the pretty form through
// write_atomic. The folder must exist; it is never created. A `java_override`
// that is not UTF-8 fails with "path contains invalid UTF-8 characters"
// before anything is written.
void write_instance_meta(const std::filesystem::path& instance_dir, const InstanceMeta& meta);

// The pretty form as written to the file (no final line break).
std::string instance_meta_pretty(const InstanceMeta& meta);
// The same keys, order and values on one line, for comparing records.
std::string instance_meta_compact(const InstanceMeta& meta);

}  // namespace tw::instance
