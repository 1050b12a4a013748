#pragma once
// The launcher's client of the catalogue: the version of a project that suits
// a content kind and a game version, a list of wanted projects resolved with
// their required dependencies, versions by file hash and projects by id. No
// request is retried and no reply is cached; searches and installs live in
// their own headers of this module.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "instance/meta.hpp"
#include "modrinth/records.hpp"

namespace tw::modrinth {

// Where catalogue requests go and through which client.
struct Catalogue {
  http::HttpClient client;
  std::string base;  // the API root, "/v2" with no trailing slash
};

// The "loaders" value of a content kind: ["fabric"], ["minecraft"], ["iris"].
std::string_view kind_loaders(instance::ContentKind kind);
// A one-element list holding `minecraft` as it is (the catalogue's form; no escaping).
std::string game_versions_value(std::string_view minecraft);

// "{base}/project/{id}/version" and "{base}/version/{id}". Ids and slugs are
// path segments: any byte outside the unreserved set is percent-encoded, so a
// reply or the page can never steer a request to another path.
std::string project_versions_address(const std::string& base, std::string_view project);
std::string version_address(const std::string& base, std::string_view version_id);

// The newest release of `project` (else its newest build) for the kind's
// loader and, unless `minecraft` is empty, that game version. Fails with
// "GET {address}" over a failure to send, "Modrinth project {project}" over a
// failure status, the client's decoding failure, or "{project} has no build
// for Minecraft {minecraft}".
asio::awaitable<Version> compatible_version(Catalogue catalogue, std::string project,
                                            instance::ContentKind kind, std::string minecraft);

// One version by id, as the catalogue returns it: the body read as text
// (invalid UTF-8 replaced), "GET {address}" over a failure to send or a
// failure status, "unexpected JSON from {address}" over a reading failure.
asio::awaitable<Version> version_by_id(Catalogue catalogue, std::string version_id);

// Each wanted text ("version:{id}" names a version, anything else a project
// id or slug) with its required dependencies, breadth-first, one version per
// project: the wanted items first in their order, the first version of a
// project wins, and projects of `skip` are left out. Requests go one at a
// time; the first failure ends the whole resolution.
asio::awaitable<std::vector<Version>> resolve_required_versions(Catalogue catalogue,
                                                                std::vector<std::string> wanted,
                                                                instance::ContentKind kind,
                                                                std::string minecraft,
                                                                std::set<std::string> skip);

// The versions of files by SHA-1; a hash the catalogue does not hold is not
// in the map. No request for no hashes; failures are the client's own.
asio::awaitable<std::map<std::string, Version>> versions_by_hashes(Catalogue catalogue,
                                                                   std::vector<std::string> sha1s);

// The newest version the catalogue has for each file by SHA-1, for the
// kind's loaders and game version `minecraft`: one POST to
// "{base}/version_files/update" whose compact body has its keys in byte
// order (`algorithm`, `game_versions`, `hashes`, `loaders`), the hashes as
// given, copies included. A hash without a newer build may be absent. No
// request for no hashes; a failure status or an unreadable reply fails it
// with the client's own error.
asio::awaitable<std::map<std::string, Version>> latest_versions_by_hashes(Catalogue catalogue,
                                                                          std::vector<std::string> sha1s,
                                                                          instance::ContentKind kind,
                                                                          std::string minecraft);

// The projects of these ids, in the catalogue's order; unknown ids have no
// entry. No request for no ids; failures are the client's own.
asio::awaitable<std::vector<Project>> projects_by_ids(Catalogue catalogue, std::vector<std::string> ids);

}  // namespace tw::modrinth
