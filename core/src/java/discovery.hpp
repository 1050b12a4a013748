#pragma once
// Which folders hold a usable Java: the home layout test, the `JavaInstall`
// of a java program, the runtimes in the data directory's `runtimes`, a
// locally placed Temurin JDK, and the page's list entries. Read-only: it
// never downloads, writes or deletes, and never fails for disk reasons.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "version/java_source.hpp"
#include "version/platform_profile.hpp"

namespace tw::java {

using version::JavaInstall;

// One element of the `java_runtimes` reply. The path is shown as text with
// invalid UTF-8 replaced, so one oddly named folder cannot fail the list.
struct JavaRuntimeEntry {
  std::string version;
  std::optional<std::uint32_t> major;
  std::string path;

  bool operator==(const JavaRuntimeEntry&) const = default;
};
TW_RECORD(JavaRuntimeEntry, TW_REQ(version), TW_OPT(major), TW_REQ(path))

// True when `exe` sits at home/bin/<exe> of a complete Java home.
bool is_java_home(const std::filesystem::path& exe);

// folder/bin/<program>, else folder/Contents/Home/bin/<program>, whichever
// first passes `is_java_home`.
std::optional<std::filesystem::path> java_exe_in_folder(const std::filesystem::path& folder,
                                                        const std::string& program);

// The Java program of the home in `folder` or in one of its direct entries.
std::optional<std::filesystem::path> find_java_home(
    const std::filesystem::path& folder,
    const version::PlatformProfile& profile = version::linux_profile());

// The program's absolute, lexically normalised path and the version its
// home's `release` file names ("unknown" when none). Fails only when the
// program has no home above its folder, or the path cannot be made absolute.
JavaInstall java_install_from_exe(const std::filesystem::path& exe);

// Every usable Java in the `runtimes` folder, versions in descending byte
// order (stable).
std::vector<JavaInstall> list_java_runtimes(
    const std::filesystem::path& data_dir,
    const version::PlatformProfile& profile = version::linux_profile());

// A runtime folder named "temurin-jdk-<major>" followed by '+' or '.'.
std::optional<JavaInstall> find_temurin_jdk(
    const std::filesystem::path& data_dir, std::uint32_t major,
    const version::PlatformProfile& profile = version::linux_profile());

JavaRuntimeEntry runtime_entry(const JavaInstall& install);

}  // namespace tw::java
