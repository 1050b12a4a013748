#pragma once
// The catalogue's records as its JSON replies carry them: versions with their
// files and dependencies, projects, and search pages. One declaration each
// drives reading and writing; the readers add no context of their own, so the
// callers' context messages sit directly over the toolkit's texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::modrinth {

struct VersionFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::uint64_t size = 0;
  // Digests by algorithm name ("sha1", "sha512", ...), hex as the catalogue writes them.
  std::map<std::string, std::string> hashes;

  bool operator==(const VersionFile&) const = default;
};
TW_RECORD(VersionFile, TW_REQ(url), TW_REQ(filename), TW_REQ(primary), TW_REQ(size), TW_REQ(hashes))

struct Dependency {
  std::optional<std::string> version_id;
  std::optional<std::string> project_id;
  std::string dependency_type;

  bool operator==(const Dependency&) const = default;
};
TW_RECORD(Dependency, TW_OPT(version_id), TW_OPT(project_id), TW_REQ(dependency_type))

struct Version {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::string version_type;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;

  bool operator==(const Version&) const = default;
};
TW_RECORD(Version, TW_REQ(id), TW_REQ(project_id), TW_REQ(version_number), TW_REQ(version_type),
          TW_REQ(files), TW_DEF(dependencies), TW_DEF(game_versions), TW_DEF(loaders))

struct Project {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  std::string project_type;

  bool operator==(const Project&) const = default;
};
TW_RECORD(Project, TW_REQ(id), TW_REQ(slug), TW_REQ(title), TW_DEF(description), TW_OPT(icon_url),
          TW_REQ(project_type))

struct SearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::string author;
  std::vector<std::string> categories;
  std::string project_type;
  std::string date_modified;  // as the catalogue wrote it, not parsed

  bool operator==(const SearchHit&) const = default;
};
TW_RECORD(SearchHit, TW_REQ(project_id), TW_REQ(slug), TW_REQ(title), TW_DEF(description),
          TW_OPT(icon_url), TW_DEF(downloads, 0), TW_DEF(author), TW_DEF(categories),
          TW_REQ(project_type), TW_DEF(date_modified))

struct SearchResult {
  std::vector<SearchHit> hits;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint32_t total_hits = 0;

  bool operator==(const SearchResult&) const = default;
};
TW_RECORD(SearchResult, TW_REQ(hits), TW_REQ(offset), TW_REQ(limit), TW_REQ(total_hits))

// Reply bodies as received. A kept text that is not UTF-8 fails the reading
// ("invalid unicode code point"); every failure is the toolkit's message with
// its position, and nothing partial is returned.
std::vector<Version> read_versions(std::string_view body);
std::map<std::string, Version> read_version_map(std::string_view body);
std::vector<Project> read_projects(std::string_view body);
SearchResult read_search_result(std::string_view body);

// One version from a reply already turned into text (invalid UTF-8 replaced
// by U+FFFD), so it never fails for the bytes alone.
Version read_version_text(std::string_view text);

// The file an install takes: the first marked primary, else the first; none
// for a version without files.
const VersionFile* primary_file(const Version& version);

// The version choice of every install: the first exactly "release" in the
// catalogue's order (newest first), else the first; none for an empty list.
const Version* newest_release(const std::vector<Version>& versions);

}  // namespace tw::modrinth
