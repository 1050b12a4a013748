#pragma once
// Catalogue search: the one search request (facets, index, offset, page
// size) and the facet lists of the browse view, the modpack picker and the
// content search. Nothing is cached; the decoded page goes back unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "modrinth/records.hpp"

namespace tw::modrinth {

// Groups of facets; every group the searches build holds one facet.
using Facets = std::vector<std::vector<std::string>>;

inline constexpr std::uint32_t kSearchPageSize = 20;

// "newest", "follows", "updated" or "downloads" when `sort` is exactly that,
// "relevance" for anything else.
std::string sort_index(std::string_view sort);

// GET "{base}/search" with query, facets, index, offset and limit (the page
// size, at most 100). "Modrinth search" is put over a failure to send and a
// failure status; a body that does not decode is the client's failure alone.
asio::awaitable<SearchResult> search_projects(Catalogue catalogue, std::string query, Facets facets,
                                              std::string index, std::uint32_t offset,
                                              std::uint32_t page_size);

// The browse view's facets: the kind ("mod", "shader", "modpack", "datapack"
// or "resourcepack", else "Unknown content type."), the game version unless
// it is empty or the kind is "modpack", and Fabric for mods and modpacks.
Facets browse_facets(std::string_view kind, std::string_view minecraft);

// The three searches of the page, 20 hits a page.
asio::awaitable<SearchResult> browse_search(Catalogue catalogue, std::string query, std::string kind,
                                            std::string minecraft, std::string sort, std::uint32_t offset);
// Fabric modpacks, by downloads while the query is only white space.
asio::awaitable<SearchResult> search_modpacks(Catalogue catalogue, std::string query, std::uint32_t offset);
// One content kind, always narrowed to `minecraft` (empty included).
asio::awaitable<SearchResult> search_content(Catalogue catalogue, std::string query,
                                             instance::ContentKind kind, std::string minecraft,
                                             std::string sort, std::uint32_t offset);

}  // namespace tw::modrinth
