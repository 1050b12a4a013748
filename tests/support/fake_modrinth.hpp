#pragma once
// A fake catalogue for tests, on a FakeHttpServer: its API under "/v2"
// (search, a project's versions filtered by loaders and game versions, one
// version by id, versions by file hash, projects by id or slug) and the files
// it hosts under "/files/". Tests fill it with projects, versions and files as
// JSON, replace any answer with a canned reply, and read the raw request
// lines. Versions are listed in the order added, which stands for newest first.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"

namespace tw::test {

// A version record with the required keys and lists; `files` and the rest
// may be changed before it is added.
nlohmann::json fake_version(std::string id, std::string project_id, std::string version_type = "release",
                            std::vector<std::string> game_versions = {},
                            std::vector<std::string> loaders = {"fabric"});
// A dependency entry; an empty text leaves that key out.
nlohmann::json fake_dependency(std::string project_id, std::string dependency_type = "required",
                               std::string version_id = "");
nlohmann::json fake_project(std::string id, std::string slug, std::string project_type = "mod",
                            std::string title = "");

class FakeModrinth {
 public:
  FakeModrinth();

  FakeHttpServer& http() { return server_; }
  // The catalogue's base address ("http://127.0.0.1:PORT/v2"), for Endpoints::modrinth.
  std::string api() const;

  void add_project(nlohmann::json project);
  // Appended to the list of its "project_id".
  void add_version(nlohmann::json version);
  // Hosts `bytes` under "/files/{filename}" and gives the file entry for a
  // version: url, filename, primary, size and its sha1 and sha512.
  nlohmann::json host_file(const std::string& filename, std::string bytes, bool primary = true);

  // Canned answers in place of the catalogue's own. The search answers an
  // empty page until told otherwise.
  void set_search_reply(Reply reply);
  void set_versions_reply(const std::string& project, Reply reply);

  // "METHOD target" of every request so far, target as sent (path and query).
  std::vector<std::string> request_lines() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

 private:
  Reply project_versions(const RecordedRequest& r);
  Reply version(const RecordedRequest& r);
  Reply version_files(const RecordedRequest& r);
  Reply projects(const RecordedRequest& r);
  std::optional<std::string> project_key(const std::string& id_or_slug) const;

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> projects_;
  std::map<std::string, std::vector<nlohmann::json>> versions_;  // by project id
  std::vector<std::string> version_order_;                       // project ids as first added
  std::map<std::string, Reply> versions_replies_;
  std::map<std::string, std::string> files_;
  Reply search_reply_;
};

// The query pairs of a request target, form-decoded, in their order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target);
// The path segments of a target (without its query), percent-decoded.
std::vector<std::string> path_segments(std::string_view target);

}  // namespace tw::test
