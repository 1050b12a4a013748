/*
 * Finds the client jars in a folder by file name alone, without opening them, and matches them to
 * game versions. The sorted list is the input to both lookups, which share one alias table: one
 * follows it from a game version to its jar, the other backwards to the versions a jar also
 * serves.
 */
#include "client/jars.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"

namespace tw::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tarnwick-client-";
constexpr std::string_view kSuffix = ".jar";

// One jar serves neighbouring game versions that run the same client build.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAliases{{
    {"1.21", "1.21.1"},
    {"1.21.2", "1.21.3"},
    {"1.21.6", "1.21.8"},
    {"1.21.7", "1.21.8"},
    {"1.21.9", "1.21.10"},
    {"26.1", "26.1.2"},
    {"26.1.1", "26.1.2"},
}};

bool has_jar(const std::vector<ClientJar>& jars, std::string_view version) {
  return std::any_of(jars.begin(), jars.end(), [&](const ClientJar& j) { return j.version == version; });
}

}  // namespace

std::vector<ClientJar> list_client_jars(const fs::path& folder) {
  std::vector<ClientJar> jars;
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(folder);
  } catch (const Error&) {
    return jars;
  }
  for (const auto& entry : entries) {
    const std::string name = text::lossy_utf8(entry.name.native());
    // Prefix and suffix take 20 characters, so the length worked out below cannot wrap.
    // "tarnwick-client-1.21.1.jar" has 26, leaving the six of "1.21.1".
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
      continue;
    // The path uses the raw name, as the lossy text may no longer match the file.
    jars.push_back({name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()), folder / entry.name});
  }
  std::sort(jars.begin(), jars.end(), [](const ClientJar& a, const ClientJar& b) {
    // Byte order puts 1.21.10 before 1.21.8.
    if (auto c = text::compare_bytes(a.version, b.version); c != 0) return c < 0;
    return text::compare_bytes(a.path.native(), b.path.native()) < 0;
  });
  return jars;
}

std::optional<fs::path> bundled_client_jar(const std::vector<ClientJar>& jars, std::string_view game_version) {
  // One step only, and the alias wins: 1.21 looks for the 1.21.1 jar even if a 1.21 jar is listed.
  for (const auto& [source, target] : kAliases) {
    if (game_version == source) {
      game_version = target;
      break;
    }
  }
  for (const auto& jar : jars)
    if (jar.version == game_version) return jar.path;
  return std::nullopt;
}

std::vector<std::string> supported_client_versions(const std::vector<ClientJar>& jars) {
  std::vector<std::string> out;
  out.reserve(jars.size());
  for (const auto& jar : jars) out.push_back(jar.version);
  // Aliases follow the jars' own versions, so the whole list is not sorted.
  for (const auto& [source, target] : kAliases)
    if (has_jar(jars, target)) out.emplace_back(source);
  return out;
}

}  // namespace tw::client
