/*
 * Fetches a project's versions for the picker and cuts each down to four texts. `project_versions`
 * turns the kind into a loader list, sends one request and hands the body to `entries_of`.
 */
#include "modrinth/project_versions.hpp"

#include <utility>

#include "base/error.hpp"
#include "modrinth/request.hpp"
#include "record/json_value.hpp"

namespace tw::modrinth {
namespace {

std::string text_member(const nlohmann::json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An element that is not an object still yields an entry, of four empty texts, so entries and
// reply elements match one to one; {"id":"a","version_number":3} gives "a" and three empty texts.
std::vector<ProjectVersionEntry> entries_of(std::string_view body) {
  nlohmann::json list = record::parse_json(body);
  // A JSON object would also iterate, over its member values, so it is refused before the loop.
  if (!list.is_array()) throw Error("invalid type: expected a sequence");
  std::vector<ProjectVersionEntry> out;
  out.reserve(list.size());
  for (const auto& e : list)
    out.push_back({text_member(e, "id"), text_member(e, "version_number"), text_member(e, "version_type"),
                   text_member(e, "date_published")});
  return out;
}

}  // namespace

std::string picker_loaders(std::string_view kind) {
  if (kind == "mod") return R"(["fabric"])";
  if (kind == "shader") return R"(["iris"])";
  if (kind == "datapack") return R"(["datapack"])";
  if (kind == "resourcepack") return R"(["minecraft"])";
  throw Error("Unknown content type.");
}

asio::awaitable<std::vector<ProjectVersionEntry>> project_versions(Catalogue catalogue, std::string project,
                                                                   std::string kind, std::string minecraft) {
  // An unknown kind throws here, before any request is sent.
  const std::string loaders = picker_loaders(kind);
  const std::string address = project_versions_address(catalogue.base, project);
  std::string url = detail::with_query(address, {{"loaders", loaders}, {"game_versions", game_versions_value(minecraft)}});
  detail::Contexts contexts{.send = "GET " + address};
  std::string body = co_await detail::get(catalogue.client, std::move(url), std::move(contexts));
  co_return detail::decode([&] { return entries_of(body); });
}

}  // namespace tw::modrinth
