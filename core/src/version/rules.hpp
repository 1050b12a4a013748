#pragma once
// How the installer applies a version's documents to this machine: whether a
// rule list admits it, which argument texts apply, a library's version-less
// identity, where a Maven coordinate's file lies, the SHA-1 in a ".sha1"
// companion file, and the options file a new instance starts with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version/platform_profile.hpp"
#include "version/records.hpp"

namespace tw::version {

// True for an empty list; otherwise the last rule that applies to `profile`
// (its os name and archs, exact comparisons) and to the feature set decides,
// and a list where none applies disallows. Only an action of exactly "allow"
// allows.
bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution,
                 const PlatformProfile& profile);

// The texts that apply, in order; "${...}" placeholders are left as they are.
std::vector<std::string> flatten_arguments(const std::vector<Argument>& arguments,
                                           bool has_custom_resolution,
                                           const PlatformProfile& profile);

// group:artifact (or group:artifact:classifier for a four-part name), so a
// loader's copy of an artifact displaces the game's whatever the versions.
std::string library_key(std::string_view name);

// "a.b:c:1[:cls][@ext]" -> "a/b/c/1/c-1[-cls].ext" ('/' separated, ext "jar"
// by default); any other shape fails with "bad maven coordinate: {}". The
// result is not checked for safety; callers that write there must.
std::string maven_path(std::string_view coordinate);

// The first word of a ".sha1" file, lower-cased, when it is 40 hex digits.
std::optional<std::string> parse_sha1_hex(std::string_view text);

// Seeds `folder`/options.txt unless something is already there; creates the
// folder when missing. Fails with the file system's error alone.
void write_first_run_options(const std::filesystem::path& folder);

// The major version of a Java version text: "21.0.5+11" -> 21,
// "1.8.0_432" -> 8, "unknown" -> none.
std::optional<std::uint32_t> java_major_version(std::string_view version);

}  // namespace tw::version
