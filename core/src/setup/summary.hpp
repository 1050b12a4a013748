#pragma once
// The page's rows of the instance list and its full view of one instance:
// the launcher record plus what only the disk and the running application
// know (enabled mods, mod icons, the icon file, whether the game runs,
// whether a client jar ships for the game version). Reads only; never fails.
//
// setup holds the instance work that needs the installer, the version
// records or the client jars as well as the instance records, so that
// instance/ stays below all of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/jars.hpp"
#include "instance/meta.hpp"
#include "instance/launch_description.hpp"
#include "record/record.hpp"

namespace tw::setup {

struct InstanceSummary : instance::InstanceHead {
  std::uint32_t memory_mb = 0;
  bool app_cds = false;
  std::optional<std::string> java_override;
  bool tarnwick_client = false;
  bool client_available = false;
  std::uint64_t mod_count = 0;
  std::vector<std::string> icons;  // at most four
  bool running = false;
  std::uint64_t playtime_ms = 0;
  std::optional<std::string> icon_path;
  std::string window_mode;
  std::string gc;  // "auto" for the record's empty text
  std::vector<std::string> synced;
  std::optional<instance::Diagnosis> last_crash;
  bool favorite = false;
  bool fps_boost = false;
  std::string path;
  // While the game runs, the timing marks told of its run so far; after the
  // older keys, whose order stays.
  std::optional<std::vector<instance::LaunchMark>> run_marks;
};

// The view's keys follow the summary's, so both share one list.
#define TW_INSTANCE_SUMMARY_FIELDS                                                                       \
  TW_REQ(id), TW_REQ(name), TW_REQ(minecraft), TW_REQ(fabric_loader), TW_REQ(preset), TW_REQ(created_ms), \
      TW_OPT(last_played_ms), TW_OPT(last_launch), TW_OPT(best_to_title_ms), TW_REQ(memory_mb),          \
      TW_REQ(app_cds), TW_OPT(java_override), TW_REQ(tarnwick_client), TW_REQ(client_available),         \
      TW_REQ(mod_count), TW_REQ(icons), TW_REQ(running), TW_REQ(playtime_ms), TW_OPT(icon_path),         \
      TW_REQ(window_mode), TW_REQ(gc), TW_REQ(synced), TW_OPT(last_crash), TW_REQ(favorite),             \
      TW_REQ(fps_boost), TW_REQ(path), TW_OPT(run_marks)
TW_RECORD(InstanceSummary, TW_INSTANCE_SUMMARY_FIELDS)

struct InstanceView : InstanceSummary {
  std::string java_version;
  bool fast_java = false;
  std::string java_path;
  std::string dir;
  std::optional<std::string> graphics_preset;
  std::vector<instance::FpsResult> fps_results;
  std::vector<instance::ModsBackup> mods_backups;
};
TW_RECORD(InstanceView, TW_INSTANCE_SUMMARY_FIELDS, TW_REQ(java_version), TW_REQ(fast_java), TW_REQ(java_path),
          TW_REQ(dir), TW_OPT(graphics_preset), TW_REQ(fps_results), TW_REQ(mods_backups))

// The row of `meta`, whose folder is the one of its own `id`; `run_marks`
// are the marks of its game's run when it runs, none when it does not.
InstanceSummary instance_summary(const std::filesystem::path& data_root, const std::vector<client::ClientJar>& jars,
                                 const instance::InstanceMeta& meta,
                                 std::optional<std::vector<instance::LaunchMark>> run_marks);

// The summary followed by the installed Java, the preset found and the
// record's test results and backups; `dir` is the folder that was read.
InstanceView instance_view(InstanceSummary summary, const std::filesystem::path& dir,
                           const instance::InstanceMeta& meta, const instance::InstanceSpec& spec,
                           std::optional<std::string> graphics_preset);

}  // namespace tw::setup
