#include "crash/exit.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "content/mod_json.hpp"
#include "platform/file_tree.hpp"

namespace tw::crash {

namespace {

namespace fs = std::filesystem;
using instance::Diagnosis;

constexpr std::uint64_t kSlackMs = 2000;  // a file may predate the start by this much

// The id a `fabric.mod.json` declares, with its name (the id when it has
// none); none without a string id.
std::optional<std::pair<std::string, std::string>> declared_mod(const nlohmann::json& meta) {
  const auto id = meta.find("id");
  if (id == meta.end() || !id->is_string()) return std::nullopt;
  const auto name = meta.find("name");
  std::string id_text = id->get<std::string>();
  std::string name_text = name != meta.end() && name->is_string() ? name->get<std::string>() : id_text;
  return std::pair(std::move(id_text), std::move(name_text));
}

struct JarMods {
  std::optional<std::pair<std::string, std::string>> top;
  std::vector<std::pair<std::string, std::string>> nested;  // in the order the jar lists them
};

// The only reading of jars here: the jar's own metadata and that of each jar
// it nests (one level), every entry size-capped by the jar reader.
JarMods read_jar_mods(const fs::path& jar) {
  JarMods out;
  const content::JarReader reader = content::JarReader::open_file(jar);
  const std::optional<nlohmann::json> meta = reader.mod_json();
  if (!meta) return out;
  out.top = declared_mod(*meta);
  for (const nlohmann::json& inner : reader.nested_mod_jsons(*meta))
    if (auto mod = declared_mod(inner)) out.nested.push_back(std::move(*mod));
  return out;
}

// The whole file as text; empty when it is not a regular file of its own
// (no link, FIFO or device), is too large, cannot be read or is not UTF-8.
std::string read_report(const fs::path& path) noexcept {
  try {
    if (platform::node_info(path).kind != platform::NodeKind::file) return {};
    std::string bytes = platform::read_regular_file(path, kReportMaxBytes);
    return text::is_valid_utf8(bytes) ? bytes : std::string();
  } catch (...) {
    return {};
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string exit_headline(std::optional<int> exit_code) {
  return exit_code ? fmt::format("The game closed with exit code {}", *exit_code) : "The game closed unexpectedly";
}

std::uint64_t now_ms(const Clock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_ms()));
}

Diagnosis diagnose(const fs::path& instance_dir, std::uint64_t started_ms, std::optional<int> exit_code,
                   const std::vector<std::string>& output, const std::optional<fs::path>& client_jar,
                   const Clock& clock) {
  const ModMap mods = build_mod_map(instance_dir, client_jar);
  const std::optional<fs::path> report =
      newest_matching_file(instance_dir / "crash-reports", is_crash_report_name, started_ms);
  const std::optional<fs::path> jvm_log = newest_matching_file(instance_dir, is_jvm_error_log_name, started_ms);
  const std::optional<fs::path> source = report ? report : jvm_log;

  Diagnosis d = source ? classify_game_log(read_report(*source), mods) : classify_game_log(join_lines(output), mods);
  // A crash report the rules cannot read much into may leave the output
  // telling more; a JVM error log never does.
  if (d.cause == "unknown" && report) {
    Diagnosis second = classify_game_log(join_lines(output), mods);
    if (second.cause != "unknown") d = std::move(second);
  }
  if (d.cause == "unknown") d.headline = exit_headline(exit_code);
  if (source) d.source = text::path_text(*source);
  d.at_ms = now_ms(clock);
  return d;
}

}  // namespace

bool is_crash_report_name(std::string_view name) { return name.ends_with(".txt"); }

bool is_jvm_error_log_name(std::string_view name) {
  return name.starts_with("hs_err_pid") && name.ends_with(".log");
}

std::optional<fs::path> newest_matching_file(const fs::path& folder,
                                             const std::function<bool(std::string_view)>& name_test,
                                             std::uint64_t not_before_ms) {
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(folder);
  } catch (...) {
    return std::nullopt;
  }
  std::optional<fs::path> kept;
  std::uint64_t kept_ms = 0;
  for (const platform::DirEntry& entry : entries) {
    if (!name_test(text::path_text(entry.name))) continue;
    fs::path path = folder / entry.name;
    const platform::NodeInfo info = platform::node_info(path);
    if (info.kind == platform::NodeKind::none) continue;  // gone since the listing
    if (info.mtime_ms + kSlackMs < not_before_ms) continue;
    if (!kept || info.mtime_ms >= kept_ms) {
      kept = std::move(path);
      kept_ms = info.mtime_ms;
    }
  }
  return kept;
}

std::optional<fs::path> find_latest_crash_report(const fs::path& instance_dir) {
  return newest_matching_file(instance_dir / "crash-reports", is_crash_report_name, 0);
}

fs::path crash_report_target(const fs::path& instance_dir, const std::optional<Diagnosis>& last_crash) {
  const fs::path home = instance_dir.lexically_normal();
  const auto is_file = [](const fs::path& p) { return platform::node_info(p).kind == platform::NodeKind::file; };
  if (last_crash && last_crash->source) {
    // The record's path is only trusted where the game writes these files.
    const fs::path source = fs::path(*last_crash->source).lexically_normal();
    const std::string name = text::path_text(source.filename());
    const bool report = source.parent_path() == home / "crash-reports" && is_crash_report_name(name);
    const bool jvm_log = source.parent_path() == home && is_jvm_error_log_name(name);
    if ((report || jvm_log) && is_file(source)) return source;
  }
  if (auto latest = find_latest_crash_report(home); latest && is_file(*latest)) return *latest;
  return home / "logs";
}

ModMap build_mod_map(const fs::path& instance_dir, const std::optional<fs::path>& client_jar) {
  ModMap map;
  if (client_jar) {
    // The in-game client is added from where it ships, not from `mods`: a
    // crash in its packages must still read as that mod. Its own id only;
    // jars it nests are its own business and no file of `mods` to switch off.
    try {
      if (JarMods jar = read_jar_mods(*client_jar); jar.top)
        map.insert_or_assign(jar.top->first, ModEntry{jar.top->second, text::path_text(client_jar->filename())});
    } catch (...) {
      // An unreadable client jar adds nothing.
    }
  }
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(instance_dir / "mods");
  } catch (...) {
    return map;
  }
  for (const platform::DirEntry& entry : entries) {
    const std::string file = text::path_text(entry.name);
    // The launcher's own jars are no mod the player installed.
    if (!file.ends_with(".jar") || files::is_launcher_jar(file)) continue;
    try {
      JarMods jar = read_jar_mods(instance_dir / "mods" / entry.name);
      // Any top-level declaration wins; a nested one only fills a gap.
      if (jar.top) map.insert_or_assign(jar.top->first, ModEntry{jar.top->second, file});
      for (auto& [id, name] : jar.nested) map.try_emplace(id, ModEntry{std::move(name), file});
    } catch (...) {
      // A jar that cannot be read adds nothing.
    }
  }
  return map;
}

Diagnosis diagnose_game_exit(const fs::path& instance_dir, std::uint64_t started_ms, std::optional<int> exit_code,
                             const std::vector<std::string>& output, const std::optional<fs::path>& client_jar,
                             const Clock& clock) noexcept {
  try {
    return diagnose(instance_dir, started_ms, exit_code, output, client_jar, clock);
  } catch (...) {
    // Only running out of memory lands here; the game still gets a verdict.
    Diagnosis d = make_diagnosis("unknown", "low", exit_headline(exit_code),
                                 "No crash report was written. The log may show more.");
    d.at_ms = now_ms(clock);
    return d;
  }
}

}  // namespace tw::crash
