/*
 * Asks the Modrinth API for versions and projects and turns its JSON replies into values. Look-ups
 * go by project, by version id or by file SHA-1, each a coroutine sending its requests through the
 * client in the given Catalogue. resolve_required_versions builds on the two single look-ups to
 * collect a set of versions together with what they require. No state is kept between calls, and a
 * failed request or an unreadable reply ends the whole call with an exception.
 */
#include "modrinth/client.hpp"

#include <deque>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/text.hpp"
#include "download/engine.hpp"
#include "modrinth/request.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"

namespace tw::modrinth {
namespace {

// Two types around the same string, so that the variant tells by type which look-up an entry
// needs.
struct ProjectId {
  std::string id;
};
struct VersionId {
  std::string id;
};
using Wanted = std::variant<ProjectId, VersionId>;

// "version:abc" becomes VersionId "abc"; text without the prefix, such as "abc", is taken whole as
// a project.
Wanted wanted_of(const std::string& text) {
  constexpr std::string_view prefix = "version:";
  if (text.starts_with(prefix)) return VersionId{text.substr(prefix.size())};
  return ProjectId{text};
}

}  // namespace

// The result is JSON text: compatible_version puts it into the query as it stands, while
// latest_versions_by_hashes parses it, so each value must stay a valid JSON array.
std::string_view kind_loaders(instance::ContentKind kind) {
  switch (kind) {
    case instance::ContentKind::mod: return R"(["fabric"])";
    case instance::ContentKind::resourcepack: return R"(["minecraft"])";
    case instance::ContentKind::shader: return R"(["iris"])";
  }
  // Reached only by a value outside the enumerators, which is treated like a mod.
  return R"(["fabric"])";
}

// The filter is a JSON array even for one version: 1.21 becomes ["1.21"].
std::string game_versions_value(std::string_view minecraft) { return fmt::format(R"(["{}"])", minecraft); }

std::string project_versions_address(const std::string& base, std::string_view project) {
  return fmt::format("{}/project/{}/version", base, text::percent_encode_segment(project));
}

std::string version_address(const std::string& base, std::string_view version_id) {
  return fmt::format("{}/version/{}", base, text::percent_encode_segment(version_id));
}

// The filtering by loader and game version is left to the server; here only the pick among the
// returned versions is made.
asio::awaitable<Version> compatible_version(Catalogue catalogue, std::string project,
                                            instance::ContentKind kind, std::string minecraft) {
  const std::string address = project_versions_address(catalogue.base, project);
  detail::Query query{{"loaders", std::string(kind_loaders(kind))}};
  // An empty `minecraft` leaves the filter out, so builds for every game version are candidates.
  if (!minecraft.empty()) query.emplace_back("game_versions", game_versions_value(minecraft));
  // Named, not temporaries: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  std::string url = detail::with_query(address, query);
  // The send context names the address without its query, which keeps the loader and version
  // filters out of that message.
  detail::Contexts contexts{.send = "GET " + address, .status = "Modrinth project " + project};
  std::string body = co_await detail::get(catalogue.client, std::move(url), std::move(contexts));
  auto versions = detail::decode([&] { return read_versions(body); });
  const Version* chosen = newest_release(versions);
  if (chosen == nullptr) throw make_error("{} has no build for Minecraft {}", project, minecraft);
  // `chosen` points into `versions`, which ends with this coroutine, so the version is returned as
  // a copy.
  co_return *chosen;
}

// The engine's JSON fetch says exactly what a version look-up must: "GET
// {address}" over a send or status failure, "unexpected JSON from {address}"
// over a reading failure, the body read as text; tried like every document.
asio::awaitable<Version> version_by_id(Catalogue catalogue, std::string version_id) {
  std::string address = version_address(catalogue.base, version_id);
  co_return co_await download::fetch_json<Version>(catalogue.client, std::move(address),
                                                   download::Attempts::like_files);
}

// Works through a queue breadth first: the wanted entries come first, then the dependencies they
// require, in the order found. `skip` holds project ids that count as already present; they are
// left out of the result, and so are the dependencies of their versions. One failed look-up
// throws, and no partial list is returned.
asio::awaitable<std::vector<Version>> resolve_required_versions(Catalogue catalogue,
                                                                std::vector<std::string> wanted,
                                                                instance::ContentKind kind,
                                                                std::string minecraft,
                                                                std::set<std::string> skip) {
  std::deque<Wanted> queue;
  for (const auto& w : wanted) queue.push_back(wanted_of(w));
  std::set<std::string> seen = std::move(skip);
  std::vector<Version> result;
  while (!queue.empty()) {
    Wanted item = std::move(queue.front());
    queue.pop_front();
    Version version;
    if (auto* p = std::get_if<ProjectId>(&item)) {
      version = co_await compatible_version(catalogue, p->id, kind, minecraft);
    } else {
      version = co_await version_by_id(catalogue, std::get<VersionId>(item).id);
    }
    // Checked only after the look-up, because a version id does not tell its project beforehand.
    // The first version to arrive for a project wins and later ones are dropped. This also ends
    // cycles: when A requires B and B requires A, the second A adds nothing.
    if (!seen.insert(version.project_id).second) continue;
    for (const auto& dep : version.dependencies) {
      if (dep.dependency_type != "required") continue;
      // Saves a request for a project already settled. One that is queued but not yet looked up
      // passes here and is caught by the insert above.
      if (dep.project_id && seen.contains(*dep.project_id)) continue;
      if (dep.version_id) {
        // A dependency that names an exact version is fetched by that id, without the loader and
        // Minecraft filters; only one naming just a project gets the newest compatible release.
        queue.push_back(VersionId{*dep.version_id});
      } else if (dep.project_id) {
        queue.push_back(ProjectId{*dep.project_id});
      }
    }
    // Moved only now, since the loop above still reads the version's dependencies.
    result.push_back(std::move(version));
  }
  co_return result;
}

namespace {
http::Request hashes_request(const std::string& base, const std::vector<std::string>& sha1s) {
  // Keys in this order, which is also their byte order.
  nlohmann::json body = {{"algorithm", "sha1"}, {"hashes", sha1s}};
  http::Request request;
  request.method = "POST";
  request.url = base + "/version_files";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = record::to_text(body);
  return request;
}
}  // namespace

// Finds the versions the given file hashes belong to, all in one request. An empty list gives an
// empty map without asking the server.
asio::awaitable<std::map<std::string, Version>> versions_by_hashes(Catalogue catalogue,
                                                                   std::vector<std::string> sha1s) {
  std::map<std::string, Version> found;
  if (!sha1s.empty()) {
    http::Request request = hashes_request(catalogue.base, sha1s);
    detail::Contexts none;
    std::string reply = co_await detail::fetch(catalogue.client, std::move(request), std::move(none));
    found = detail::decode([&] { return read_version_map(reply); });
  }
  co_return found;
}

// Unlike versions_by_hashes, this asks for updates to the hashed files, limited to the loaders of
// `kind` and to one Minecraft version. That version is always part of the request, whereas
// compatible_version can leave it out.
asio::awaitable<std::map<std::string, Version>> latest_versions_by_hashes(Catalogue catalogue,
                                                                          std::vector<std::string> sha1s,
                                                                          instance::ContentKind kind,
                                                                          std::string minecraft) {
  std::map<std::string, Version> found;
  if (sha1s.empty()) co_return found;
  // A plain JSON object keeps its keys in byte order.
  nlohmann::json body = {{"algorithm", "sha1"},
                         {"game_versions", nlohmann::json::array({minecraft})},
                         {"hashes", sha1s},
                         {"loaders", nlohmann::json::parse(kind_loaders(kind))}};
  http::Request request;
  request.method = "POST";
  request.url = catalogue.base + "/version_files/update";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = record::to_text(body);
  detail::Contexts none;
  std::string reply = co_await detail::fetch(catalogue.client, std::move(request), std::move(none));
  found = detail::decode([&] { return read_version_map(reply); });
  co_return found;
}

asio::awaitable<std::vector<Project>> projects_by_ids(Catalogue catalogue, std::vector<std::string> ids) {
  // No ids, no request.
  if (ids.empty()) co_return std::vector<Project>{};
  // The ids travel as one JSON array in a single query parameter: a and b become ["a","b"].
  const std::string url =
      detail::with_query(catalogue.base + "/projects", {{"ids", record::write_json(ids)}});
  std::string reply = co_await detail::get(catalogue.client, url);
  co_return detail::decode([&] { return read_projects(reply); });
}

}  // namespace tw::modrinth
