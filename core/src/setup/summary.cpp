/*
 * Builds the two pictures of an instance that the page shows from its launcher record, the client
 * jars and the instance's folder. instance_summary finds the folder from the record's id, copies
 * the stored settings and adds what a look at the disk yields. instance_view reads nothing itself:
 * it takes over a finished summary and appends the details only the full view has. In the helpers
 * that touch the disk, a failed listing or stat becomes zero or an absent value, so one bad folder
 * doesn't cost the page its row.
 */
#include "setup/summary.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"

namespace tw::setup {
using instance::ContentKind;
using instance::ContentRef;
using instance::InstanceMeta;
using instance::InstanceSpec;
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIcons = 4;

// Only the names are looked at: a switched-off jar ends with ".disabled".
std::uint64_t count_enabled_mods(const fs::path& mods) {
  // Declared outside the try block because the loop below still needs the list.
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(mods);
  } catch (...) {
    return 0;
  }
  std::uint64_t count = 0;
  for (const auto& entry : entries) {
    // The conversion is lossy, which is enough here: a name with broken bytes can still be tested
    // for its ASCII ending. With "a.jar", "b.jar.disabled" and one launcher jar in the folder, the
    // count is 1.
    const std::string name = text::lossy_utf8(entry.name.native());
    if (std::string_view(name).ends_with(".jar") && !files::is_launcher_jar(name)) ++count;
  }
  return count;
}

std::vector<std::string> mod_icons(const InstanceMeta& meta) {
  // Holds pointers into `meta.content`, so sorting moves no records; they stay valid because
  // `meta` is const and outlives this call.
  std::vector<const ContentRef*> kept;
  for (const auto& [key, ref] : meta.content)
    if (ref.kind == ContentKind::mod && ref.icon_url) kept.push_back(&ref);
  // Sorting comes before the cut to kMaxIcons, so the icons shown are those of the first titles in
  // byte order. Equal titles keep the order of the content table, so the row doesn't change
  // between calls.
  std::stable_sort(kept.begin(), kept.end(), [](const ContentRef* a, const ContentRef* b) {
    return text::compare_bytes(a->title, b->title) < 0;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < kMaxIcons; ++i) out.push_back(*kept[i]->icon_url);
  return out;
}

// The record's icon name stays inside the folder: anything but one plain
// name reads as no icon.
std::optional<std::string> icon_file(const fs::path& folder, const std::optional<std::string>& icon) {
  // Must come before the join: `/` with an absolute right-hand side drops `folder` altogether.
  if (!icon || !files::is_safe_id(*icon)) return std::nullopt;
  const fs::path path = folder / *icon;
  try {
    // A link to a regular file counts as an icon; a folder of that name does not.
    if (!platform::stat_following_links(path).regular) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return text::path_text(path);
}

}  // namespace

InstanceSummary instance_summary(const fs::path& data_root, const std::vector<client::ClientJar>& jars,
                                 const InstanceMeta& meta, std::optional<std::vector<instance::LaunchMark>> run_marks) {
  const fs::path folder = files::instance_dir(data_root, meta.id);
  InstanceSummary s;
  // Assigns only the InstanceHead part of the row; the fields the row adds to it are set one by
  // one below.
  static_cast<instance::InstanceHead&>(s) = meta;
  s.memory_mb = meta.memory_mb;
  s.app_cds = meta.app_cds;
  if (meta.java_override) s.java_override = text::path_text(*meta.java_override);
  s.tarnwick_client = meta.tarnwick_client;
  s.client_available = client::bundled_client_jar(jars, meta.minecraft).has_value();
  s.mod_count = count_enabled_mods(folder / "mods");
  s.icons = mod_icons(meta);
  // Presence alone decides: an empty list of marks still means the game runs, and only nullopt
  // means it does not.
  s.running = run_marks.has_value();
  s.run_marks = std::move(run_marks);
  s.playtime_ms = meta.playtime_ms;
  s.icon_path = icon_file(folder, meta.icon);
  s.window_mode = meta.window_mode;
  s.gc = meta.gc.empty() ? "auto" : meta.gc;
  s.synced = meta.synced;
  s.last_crash = meta.last_crash;
  s.favorite = meta.favorite;
  s.fps_boost = meta.fps_boost;
  s.path = text::path_text(folder);
  return s;
}

// Fills the base part by moving the summary in, then the view's own fields. `dir` is the caller's
// folder, whereas the summary's `path` was derived from the record's id.
InstanceView instance_view(InstanceSummary summary, const fs::path& dir, const InstanceMeta& meta,
                           const InstanceSpec& spec, std::optional<std::string> graphics_preset) {
  InstanceView v;
  static_cast<InstanceSummary&>(v) = std::move(summary);
  v.java_version = spec.java_version;
  v.fast_java = meta.fast_java;
  v.java_path = text::path_text(spec.java);
  v.dir = text::path_text(dir);
  v.graphics_preset = std::move(graphics_preset);
  v.fps_results = meta.fps_results;
  v.mods_backups = meta.mods_backups;
  return v;
}

}  // namespace tw::setup
