/*
 * Decides from the files around a java program whether it belongs to a complete Java home, and
 * turns a program into a path with a version. The folder searches go through java_exe_in_folder to
 * is_java_home, and java_install_from_exe then reads the version from the home's release file.
 * Failures to list, test or read count as nothing found. java_install_from_exe can throw, so both
 * searches of the runtimes folder catch that for one entry and go on to the next.
 */
#include "java/discovery.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"
#include "version/rules.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;

// The folder a path sits in, or none for an empty path or a bare root. A bare
// file name sits in the empty (current) folder, which itself has none.
std::optional<fs::path> parent_of(fs::path p) {
  // A trailing slash leaves an empty file name, and parent_path would then take off just the
  // slash. Dropping it first makes "jdk/bin/" give "jdk".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// Two steps up by text alone: "/opt/jdk/bin/java" gives "/opt/jdk", and "bin/java" gives the
// empty, current folder. A bare "java" gives none.
std::optional<fs::path> home_of(const fs::path& exe) {
  auto parent = parent_of(exe);
  if (!parent) return std::nullopt;
  return parent_of(*parent);
}

// Exists with links followed and is not a folder; any error reads as no.
bool is_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  try {
    for (const auto& e : platform::list_directory(folder)) out.push_back(folder / e.name);
  } catch (...) {
    // A folder that cannot be listed holds no Java.
  }
  return out;
}

std::string release_version(const fs::path& home) {
  std::string text;
  try {
    text = platform::read_regular_file(home / "release");
  } catch (...) {
    text.clear();
  }
  // One invalid byte anywhere discards the whole text, so the version becomes "unknown".
  if (!text::is_valid_utf8(text)) text.clear();
  constexpr std::string_view key = "JAVA_VERSION=";
  std::string_view rest = text;
  while (true) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The carriage return goes first, or it would hide the closing quote from the loop below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      while (!line.empty() && line.front() == '"') line.remove_prefix(1);
      while (!line.empty() && line.back() == '"') line.remove_suffix(1);
      return std::string(line);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "unknown";
}

}  // namespace

bool is_java_home(const fs::path& exe) {
  const auto home = home_of(exe);
  if (!home) return false;
  const fs::path lib = *home / "lib";
  bool config = is_file(lib / "jvm.cfg");
  // Some homes keep jvm.cfg in a folder named after the architecture instead of in lib itself.
  for (const char* arch : {"amd64", "aarch64", "i386"}) {
    if (config) break;
    config = is_file(lib / arch / "jvm.cfg");
  }
  if (!config || !is_file(exe)) return false;
  // Java 9 and later keep their classes in lib/modules, Java 8 and earlier in lib/rt.jar.
  return is_file(lib / "modules") || is_file(lib / "rt.jar");
}

std::optional<fs::path> java_exe_in_folder(const fs::path& folder, const std::string& program) {
  for (fs::path exe : {folder / "bin" / program, folder / "Contents" / "Home" / "bin" / program}) {
    if (is_java_home(exe)) return exe;
  }
  return std::nullopt;
}

std::optional<fs::path> find_java_home(const fs::path& folder, const version::PlatformProfile& profile) {
  if (auto exe = java_exe_in_folder(folder, profile.java_program)) return exe;
  // One level down, since an unpacked archive keeps its own top folder.
  for (const auto& entry : entries_of(folder)) {
    if (auto exe = java_exe_in_folder(entry, profile.java_program)) return exe;
  }
  return std::nullopt;
}

JavaInstall java_install_from_exe(const fs::path& exe) {
  const auto home = home_of(exe);
  if (!home) throw Error("java.exe must be inside <home>/bin");
  std::string version = release_version(*home);
  std::error_code ec;
  fs::path absolute = fs::absolute(exe, ec);
  if (ec) throw sys_error(ec.value());
  return {absolute.lexically_normal(), std::move(version)};
}

std::vector<JavaInstall> list_java_runtimes(const fs::path& data_dir, const version::PlatformProfile& profile) {
  std::vector<JavaInstall> out;
  for (const auto& entry : entries_of(files::runtimes_dir(data_dir))) {
    auto exe = find_java_home(entry, profile);
    if (!exe) continue;
    try {
      out.push_back(java_install_from_exe(*exe));
    } catch (...) {
      // A Java whose record fails is passed over.
    }
  }
  // Compared as text, not as numbers: "9.0.4" comes before "21.0.1", and "unknown" comes before
  // both.
  std::stable_sort(out.begin(), out.end(),
                   [](const JavaInstall& a, const JavaInstall& b) { return a.version > b.version; });
  return out;
}

std::optional<JavaInstall> find_temurin_jdk(const fs::path& data_dir, std::uint32_t major,
                                            const version::PlatformProfile& profile) {
  const std::string prefix = fmt::format("temurin-jdk-{}", major);
  for (const auto& entry : entries_of(files::runtimes_dir(data_dir))) {
    const std::string name = entry.filename().string();
    // A name no longer than the prefix is passed over, which also keeps the index on the next line
    // in range.
    if (!text::is_valid_utf8(name) || name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    // Without this test major 1 would match "temurin-jdk-17+35", where the next character is '7'.
    if (const char next = name[prefix.size()]; next != '+' && next != '.') continue;
    auto exe = find_java_home(entry, profile);
    if (!exe) continue;
    try {
      return java_install_from_exe(*exe);
    } catch (...) {
      // Passed over; the next qualifying folder may hold one.
    }
  }
  return std::nullopt;
}

JavaRuntimeEntry runtime_entry(const JavaInstall& install) {
  return {install.version, version::java_major_version(install.version), text::lossy_utf8(install.path.string())};
}

}  // namespace tw::java
