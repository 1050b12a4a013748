#include "files/data_dir.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/page_path.hpp"
#include "files/run_mark.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

// A variable that is set and not empty.
std::optional<std::string> non_empty_env(const char* name) {
  auto value = platform::env_var(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The folder the data directory goes in. `APPDATA` is honoured on every
// system so a set-up that relies on it keeps working; the XDG base directory
// is the Linux home of application data.
fs::path data_base() {
  if (auto appdata = non_empty_env("APPDATA")) return fs::path(*appdata);
  if (auto xdg = non_empty_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = non_empty_env("HOME")) return fs::path(*home) / ".local" / "share";
  return fs::path(".");
}

// The name part of an id: ASCII letters lowered, digits kept, every run of
// anything else (a non-ASCII character is several bytes, but runs collapse,
// so working on bytes gives the same result) becomes one '-' between words.
std::string id_base(std::string_view display_name) {
  std::string out;
  bool pending_dash = false;
  for (unsigned char c : display_name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!keep) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += text::ascii_lower(static_cast<char>(c));
  }
  return out.empty() ? std::string("instance") : out;
}

// The first of base, base-2, base-3, ... that `take` accepts.
template <class Take>
std::string first_taken_candidate(std::string_view display_name, Take&& take) {
  const std::string base = id_base(display_name);
  if (take(base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (take(candidate)) return candidate;
  }
}

}  // namespace

fs::path data_dir() {
  if (auto explicit_dir = non_empty_env("TARNWICK_DATA")) return fs::path(*explicit_dir);
  return data_base() / "TarnwickClient";
}

fs::path plain_data_dir(const fs::path& given) {
  std::error_code ec;
  fs::path at = fs::absolute(given, ec);
  if (ec) throw sys_error(ec.value());
  bool climbs = false;
  for (const auto& step : at) climbs = climbs || step == "..";
  // "a/link/.." is the folder above the link's target, not "a": only the
  // system can say which folder that is.
  if (climbs) {
    at = fs::weakly_canonical(at, ec);
    if (ec) throw sys_error(ec.value());
  }
  at = at.lexically_normal();
  if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();
  return at;
}

fs::path instances_dir(const fs::path& data_dir) { return data_dir / "instances"; }
fs::path versions_dir(const fs::path& data_dir) { return data_dir / "versions"; }
fs::path libraries_dir(const fs::path& data_dir) { return data_dir / "libraries"; }
fs::path assets_dir(const fs::path& data_dir) { return data_dir / "assets"; }
fs::path runtimes_dir(const fs::path& data_dir) { return data_dir / "runtimes"; }
fs::path synced_dir(const fs::path& data_dir) { return data_dir / "synced"; }
fs::path skins_dir(const fs::path& data_dir) { return data_dir / "skins"; }
fs::path cache_dir(const fs::path& data_dir) { return data_dir / "cache"; }

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos && !has_ascii_control_char(name);
}

bool is_plain_component(std::string_view name) { return is_plain_file_name(name) && !has_control_char(name); }

void check_plain_component(std::string_view name, std::string_view refusal) {
  if (!is_plain_component(name)) throw Error(std::string(refusal));
}

fs::path instance_dir(const fs::path& data_dir, std::string_view id) {
  if (!is_safe_id(id)) return instances_dir(data_dir) / ".not-an-instance";
  return instances_dir(data_dir) / fs::path(id);
}

std::string new_instance_id(const fs::path& data_dir, std::string_view display_name) {
  return first_taken_candidate(display_name, [&](const std::string& candidate) {
    return !platform::path_exists_following_links(instance_dir(data_dir, candidate));
  });
}

std::string reserve_instance_dir(const fs::path& data_dir, std::string_view display_name) {
  const fs::path instances = instances_dir(data_dir);
  tw::context("create " + text::path_text(instances),
              [&] { platform::create_directories(instances); });
  std::string id = first_taken_candidate(display_name, [&](const std::string& candidate) {
    const fs::path dir = instance_dir(data_dir, candidate);
    return tw::context("create " + text::path_text(dir),
                       [&] { return platform::create_directory(dir); });
  });
  const fs::path dir = instance_dir(data_dir, id);
  const fs::path marker = dir / std::string(kUnfinishedMarker);
  try {
    // Named by the folder being made: the mark is hidden and the user's
    // question is whether the instance could be made.
    tw::context("create " + text::path_text(dir), [&] {
      platform::File file = platform::File::create_truncated(marker, 0644);
      file.write_all(run_token());
      file.close();
    });
  } catch (...) {
    // Unmarked, a killed build could never be told from the user's folder.
    platform::remove_file(marker);
    platform::remove_empty_directory(dir);
    throw;
  }
  return id;
}

void finish_instance_dir(const fs::path& instance_dir) noexcept {
  platform::remove_file(instance_dir / std::string(kUnfinishedMarker));
}

bool is_launcher_jar(std::string_view file_name) {
  constexpr std::string_view kSwitchedOff = ".disabled";
  if (file_name.ends_with(kSwitchedOff)) file_name.remove_suffix(kSwitchedOff.size());
  return file_name.starts_with("tarnwick-client-") || file_name == "tarnwick-bench.jar";
}

}  // namespace tw::files
