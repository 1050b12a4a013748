#pragma once
// The version picker's list: every catalogue version of a project for a kind
// and a game version, cut down to four texts. Read as plain JSON, so a field
// that is missing or oddly typed gives "" instead of failing.

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "modrinth/client.hpp"
#include "record/record.hpp"

namespace tw::modrinth {

struct ProjectVersionEntry {
  std::string id;
  std::string version_number;
  std::string version_type;
  std::string date_published;

  bool operator==(const ProjectVersionEntry&) const = default;
};
TW_RECORD(ProjectVersionEntry, TW_REQ(id), TW_REQ(version_number), TW_REQ(version_type), TW_REQ(date_published))

// The "loaders" value of a picker kind ("mod", "shader", "datapack",
// "resourcepack"); anything else fails with "Unknown content type.".
std::string picker_loaders(std::string_view kind);

// Every entry of the reply, in its order. "GET {address}" over a failure to
// send; a failure status and a body that is not a JSON array are the
// client's failures alone.
asio::awaitable<std::vector<ProjectVersionEntry>> project_versions(Catalogue catalogue, std::string project,
                                                                   std::string kind, std::string minecraft);

}  // namespace tw::modrinth
