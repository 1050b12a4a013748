/*
 * Turns a query, facets, a sort index and an offset into one catalogue request and decodes the
 * reply. The browse, modpack and content searches differ only in the facets and index they choose;
 * each then hands over to search_projects with the shared page size. search_projects alone builds
 * the URL, sends it and reads the body.
 */
#include "modrinth/search.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "modrinth/request.hpp"
#include "record/record.hpp"

namespace tw::modrinth {

std::string sort_index(std::string_view sort) {
  for (std::string_view s : {"newest", "follows", "updated", "downloads"})
    if (sort == s) return std::string(s);
  return "relevance";
}

asio::awaitable<SearchResult> search_projects(Catalogue catalogue, std::string query, Facets facets,
                                              std::string index, std::uint32_t offset,
                                              std::uint32_t page_size) {
  // A page size of 250 is sent as 100, while the 20 used by the searches below passes unchanged.
  const std::uint32_t limit = std::min<std::uint32_t>(page_size, 100);
  detail::Query pairs{{"query", std::move(query)},
                      {"facets", record::write_json(facets)},
                      {"index", std::move(index)},
                      {"offset", std::to_string(offset)},
                      {"limit", std::to_string(limit)}};
  std::string url = detail::with_query(catalogue.base + "/search", pairs);
  detail::Contexts contexts{.send = "Modrinth search", .status = "Modrinth search"};
  std::string body = co_await detail::get(catalogue.client, std::move(url), std::move(contexts));
  // The reading runs at once inside decode, so capturing body by reference is enough.
  co_return detail::decode([&] { return read_search_result(body); });
}

Facets browse_facets(std::string_view kind, std::string_view minecraft) {
  static constexpr std::string_view kinds[] = {"mod", "shader", "modpack", "datapack", "resourcepack"};
  // The match is exact and case-sensitive, so "Mod" throws. browse_search calls this inside its
  // coroutine, so there the error reaches whoever awaits the search, before any request is sent.
  if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) throw Error("Unknown content type.");
  Facets facets{{"project_type:" + std::string(kind)}};
  // For "mod" and "1.20.1" the groups are project_type:mod, versions:1.20.1 and categories:fabric.
  // For "modpack" the version is dropped, and for "shader" the Fabric group is.
  if (kind != "modpack" && !minecraft.empty()) facets.push_back({"versions:" + std::string(minecraft)});
  if (kind == "mod" || kind == "modpack") facets.push_back({"categories:fabric"});
  return facets;
}

asio::awaitable<SearchResult> browse_search(Catalogue catalogue, std::string query, std::string kind,
                                            std::string minecraft, std::string sort, std::uint32_t offset) {
  Facets facets = browse_facets(kind, minecraft);
  std::string index = sort_index(sort);
  co_return co_await search_projects(std::move(catalogue), std::move(query), std::move(facets), std::move(index),
                                     offset, kSearchPageSize);
}

asio::awaitable<SearchResult> search_modpacks(Catalogue catalogue, std::string query, std::uint32_t offset) {
  Facets facets{{"project_type:modpack"}, {"categories:fabric"}};
  // Only the index looks at the trimmed text; the query goes as typed.
  std::string index = text::trim(query).empty() ? "downloads" : "relevance";
  // The index must be worked out before this call, because query is moved away here.
  co_return co_await search_projects(std::move(catalogue), std::move(query), std::move(facets), std::move(index),
                                     offset, kSearchPageSize);
}

asio::awaitable<SearchResult> search_content(Catalogue catalogue, std::string query,
                                             instance::ContentKind kind, std::string minecraft,
                                             std::string sort, std::uint32_t offset) {
  // The version group is added without a test for empty text, unlike in browse_facets: an empty
  // minecraft gives the bare facet "versions:".
  Facets facets{{"project_type:" + std::string(record::enum_text(kind))}, {"versions:" + minecraft}};
  if (kind == instance::ContentKind::mod) facets.push_back({"categories:fabric"});
  std::string index = sort_index(sort);
  co_return co_await search_projects(std::move(catalogue), std::move(query), std::move(facets), std::move(index),
                                     offset, kSearchPageSize);
}

}  // namespace tw::modrinth
