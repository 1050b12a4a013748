/*
 * Answers a mod catalogue's HTTP requests from records held in memory. The constructor binds
 * routes on server_ to handlers, which split the request target with path_segments and
 * query_pairs, look the answer up and send it as JSON or as raw file bytes. Tests fill the same
 * containers while the server's threads read them, so both sides take mu_, and a change shows from
 * the next request on. A file is offered in two steps: host_file stores the bytes and returns an
 * entry, and the test puts that entry into a version record before adding it.
 */
#include "support/fake_modrinth.hpp"

#include <algorithm>
#include <utility>

#include "base/digest.hpp"
#include "base/text.hpp"

namespace tw::test {
namespace {

Reply json_reply(const nlohmann::json& v, int status = 200) {
  return Reply{status, {{"Content-Type", "application/json"}}, v.dump()};
}

// A list filter from the query: absent means no filter.
std::optional<std::vector<std::string>> list_filter(const RecordedRequest& r, const std::string& key) {
  // The first pair with this key decides. Parsing without exceptions turns a malformed value into
  // a non-array and so into an empty list, which is still a filter and lets no version through:
  // loaders=["fabric"] gives one entry, loaders=fabric gives none.
  for (const auto& [k, v] : query_pairs(r.target)) {
    if (k != key) continue;
    auto parsed = nlohmann::json::parse(v, nullptr, false);
    std::vector<std::string> out;
    if (parsed.is_array())
      for (const auto& e : parsed)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }
  return std::nullopt;
}

bool shares_one(const nlohmann::json& version, const std::string& key, const std::vector<std::string>& wanted) {
  // The const operator[] needs a key that exists, so contains() is asked first. A version without
  // the list passes no filter.
  if (!version.contains(key) || !version[key].is_array()) return false;
  for (const auto& e : version[key])
    if (e.is_string() && std::find(wanted.begin(), wanted.end(), e.get<std::string>()) != wanted.end()) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  // Splits on & and = before decoding, so an encoded %26 stays inside its value: "?a=x%26y&b"
  // gives (a, "x&y") and (b, ""). A trailing & adds no pair.
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace_back(text::percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? "" : text::percent_decode(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

std::vector<std::string> path_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Decoding after the split keeps %2F inside its segment. "/v2/version/abc" gives three segments,
  // a trailing slash adds an empty fourth, and an empty path gives one empty segment.
  while (true) {
    auto slash = path.find('/');
    out.push_back(text::percent_decode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

nlohmann::json fake_version(std::string id, std::string project_id, std::string version_type,
                            std::vector<std::string> game_versions, std::vector<std::string> loaders) {
  // id fills two keys, so it is copied here and not moved.
  return {{"id", id},
          {"project_id", std::move(project_id)},
          {"version_number", id},
          {"version_type", std::move(version_type)},
          {"files", nlohmann::json::array()},
          {"dependencies", nlohmann::json::array()},
          {"game_versions", std::move(game_versions)},
          {"loaders", std::move(loaders)},
          {"date_published", "2024-05-01T10:00:00Z"}};
}

nlohmann::json fake_dependency(std::string project_id, std::string dependency_type, std::string version_id) {
  nlohmann::json d = {{"dependency_type", std::move(dependency_type)}};
  if (!project_id.empty()) d["project_id"] = std::move(project_id);
  if (!version_id.empty()) d["version_id"] = std::move(version_id);
  return d;
}

nlohmann::json fake_project(std::string id, std::string slug, std::string project_type, std::string title) {
  // Has to copy slug before the return statement moves it away.
  if (title.empty()) title = slug;
  return {{"id", std::move(id)},
          {"slug", std::move(slug)},
          {"title", std::move(title)},
          {"description", ""},
          {"icon_url", nullptr},
          {"project_type", std::move(project_type)}};
}

FakeModrinth::FakeModrinth()
    : search_reply_(json_reply({{"hits", nlohmann::json::array()}, {"offset", 0}, {"limit", 20}, {"total_hits", 0}})) {
  server_.route("GET", "/v2/search", [this](const RecordedRequest&) {
    std::lock_guard lock(mu_);
    return search_reply_;
  });
  server_.route_prefix("GET", "/v2/project/", [this](const RecordedRequest& r) { return project_versions(r); });
  server_.route_prefix("GET", "/v2/version/", [this](const RecordedRequest& r) { return version(r); });
  server_.route("POST", "/v2/version_files", [this](const RecordedRequest& r) { return version_files(r); });
  server_.route("GET", "/v2/projects", [this](const RecordedRequest& r) { return projects(r); });
  server_.route_prefix("GET", "/files/", [this](const RecordedRequest& r) {
    auto segs = path_segments(r.target);
    std::lock_guard lock(mu_);
    // The segment is already decoded, so it compares with the plain name host_file stored. The
    // reply copies the bytes while the lock is still held.
    auto it = segs.size() == 2 ? files_.find(segs[1]) : files_.end();
    if (it == files_.end()) return Reply::text("no such file", 404);
    return Reply{200, {{"Content-Type", "application/octet-stream"}}, it->second};
  });
}

std::string FakeModrinth::api() const { return server_.url("/v2"); }

void FakeModrinth::add_project(nlohmann::json project) {
  std::lock_guard lock(mu_);
  projects_.push_back(std::move(project));
}

void FakeModrinth::add_version(nlohmann::json version) {
  // Read before the record is moved into its list. A version without a project_id is listed under
  // the empty key.
  std::string project = version.value("project_id", "");
  std::lock_guard lock(mu_);
  if (!versions_.contains(project)) version_order_.push_back(project);
  versions_[project].push_back(std::move(version));
}

nlohmann::json FakeModrinth::host_file(const std::string& filename, std::string bytes, bool primary) {
  // Size and hashes are taken before bytes is moved into files_. Hosting the same name again
  // replaces the bytes, while entries given out earlier keep the old hashes.
  nlohmann::json entry = {{"url", server_.url("/files/" + text::percent_encode_segment(filename))},
                          {"filename", filename},
                          {"primary", primary},
                          {"size", bytes.size()},
                          {"hashes", {{"sha1", digest::sha1_hex(bytes)}, {"sha512", digest::sha512_hex(bytes)}}}};
  std::lock_guard lock(mu_);
  files_[filename] = std::move(bytes);
  return entry;
}

void FakeModrinth::set_search_reply(Reply reply) {
  std::lock_guard lock(mu_);
  search_reply_ = std::move(reply);
}

void FakeModrinth::set_versions_reply(const std::string& project, Reply reply) {
  std::lock_guard lock(mu_);
  // Keyed by the text a client puts in the path, not by the resolved id: a reply set for the id is
  // not used when the client asks by slug.
  versions_replies_[project] = std::move(reply);
}

std::vector<std::string> FakeModrinth::request_lines() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

std::optional<std::string> FakeModrinth::project_key(const std::string& id_or_slug) const {
  // The caller holds mu_. The first project added wins if two share a slug. The lookup in
  // versions_ below lets a test add versions without any project record and ask for them by id.
  for (const auto& p : projects_)
    if (p.value("id", "") == id_or_slug || p.value("slug", "") == id_or_slug) return p.value("id", "");
  if (versions_.contains(id_or_slug)) return id_or_slug;
  return std::nullopt;
}

Reply FakeModrinth::project_versions(const RecordedRequest& r) {
  auto segs = path_segments(r.target);  // v2 project {id} version
  if (segs.size() != 4 || segs[3] != "version") return Reply::text("not found", 404);
  auto loaders = list_filter(r, "loaders");
  auto games = list_filter(r, "game_versions");
  std::lock_guard lock(mu_);
  // A canned reply comes before the lookup, so it also answers for a project that was never added,
  // and the filters do not touch it.
  if (auto it = versions_replies_.find(segs[2]); it != versions_replies_.end()) return it->second;
  auto key = project_key(segs[2]);
  if (!key) return json_reply({{"error", "not_found"}}, 404);
  nlohmann::json list = nlohmann::json::array();
  // A known project without versions answers 200 with an empty array, not 404.
  if (auto it = versions_.find(*key); it != versions_.end())
    for (const auto& v : it->second) {
      // Both filters must pass, but one shared entry is enough for each: a version for ["fabric"]
      // passes loaders ["fabric","quilt"].
      if (loaders && !shares_one(v, "loaders", *loaders)) continue;
      if (games && !shares_one(v, "game_versions", *games)) continue;
      list.push_back(v);
    }
  return json_reply(list);
}

Reply FakeModrinth::version(const RecordedRequest& r) {
  auto segs = path_segments(r.target);  // v2 version {id}
  std::lock_guard lock(mu_);
  if (segs.size() == 3)
    for (const auto& [project, list] : versions_)
      for (const auto& v : list)
        if (v.value("id", "") == segs[2]) return json_reply(v);
  return json_reply({{"error", "not_found"}}, 404);
}

Reply FakeModrinth::version_files(const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  // A body that is not JSON parses to a discarded value, which is no object, and gets the 400 too.
  if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array())
    return json_reply({{"error", "invalid_input"}}, 400);
  const std::string algorithm = body.value("algorithm", "sha1");
  nlohmann::json out = nlohmann::json::object();
  std::lock_guard lock(mu_);
  for (const auto& h : body["hashes"]) {
    if (!h.is_string()) continue;
    const std::string hash = h.get<std::string>();
    // The first version with a matching file wins, by project id in map order and then in the
    // order added. A hash nobody has is left out of the answer, so asking for two hashes with one
    // known returns one key.
    for (const auto& [project, list] : versions_)
      for (const auto& v : list)
        for (const auto& f : v.value("files", nlohmann::json::array()))
          if (f.contains("hashes") && f["hashes"].value(algorithm, "") == hash && !out.contains(hash)) out[hash] = v;
  }
  return json_reply(out);
}

Reply FakeModrinth::projects(const RecordedRequest& r) {
  std::vector<std::string> ids;
  for (const auto& [k, v] : query_pairs(r.target))
    if (k == "ids") {
      auto parsed = nlohmann::json::parse(v, nullptr, false);
      if (!parsed.is_array()) return json_reply({{"error", "invalid_input"}}, 400);
      for (const auto& e : parsed)
        if (e.is_string()) ids.push_back(e.get<std::string>());
    }
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lock(mu_);
  // Looping over projects on the outside gives the order they were added, not the order asked for.
  // The break keeps a project from appearing twice when its id and its slug are both in the list.
  for (const auto& p : projects_)
    for (const auto& id : ids)
      if (p.value("id", "") == id || p.value("slug", "") == id) {
        out.push_back(p);
        break;
      }
  return json_reply(out);
}

}  // namespace tw::test
