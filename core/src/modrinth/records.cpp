/*
 * Decodes the catalogue's reply bodies into records and chooses the version and the file an
 * install takes.
 */
#include "modrinth/records.hpp"

#include "base/text.hpp"

namespace tw::modrinth {

std::vector<Version> read_versions(std::string_view body) {
  return record::read_json<std::vector<Version>>(body);
}

std::map<std::string, Version> read_version_map(std::string_view body) {
  return record::read_json<std::map<std::string, Version>>(body);
}

std::vector<Project> read_projects(std::string_view body) {
  return record::read_json<std::vector<Project>>(body);
}

SearchResult read_search_result(std::string_view body) {
  return record::read_json<SearchResult>(body);
}

Version read_version_text(std::string_view text) {
  return record::read_json<Version>(text::lossy_utf8(text));
}

// The pointer leads into `version`, so it is valid only while that object lives and its `files`
// stay unchanged.
const VersionFile* primary_file(const Version& version) {
  for (const auto& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

// Types beta, release, release give the second entry; alpha, beta give the first. The pointer
// leads into `versions`.
const Version* newest_release(const std::vector<Version>& versions) {
  for (const auto& v : versions)
    if (v.version_type == "release") return &v;
  return versions.empty() ? nullptr : &versions.front();
}

}  // namespace tw::modrinth
