#pragma once
// The launcher's update feed: one https base address holding the release
// list ("{base}/releases.json"), a manifest per channel
// ("{base}/{channel}/latest.json") and one per version
// ("{base}/v/{version}/latest.json"). How base and channel follow from the
// settings, the rule a version name must pass, and the release list.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/client.hpp"
#include "record/record.hpp"

namespace tw::update {

// The `update_repo` setting trimmed and without trailing "/" when it then
// begins with "https://" (case-sensitive), else `built_in`.
std::string update_feed_base_url(std::string_view update_repo, std::string_view built_in);

// "beta" when the setting is exactly "beta", else "stable".
std::string effective_update_channel(std::string_view update_channel);

// Leading lower-case "v" characters dropped, the rest 1 to 32 ASCII letters,
// digits, "-" and "."; it must begin with a letter or digit, so that no tag
// can name "." or ".." and climb out of the feed's version folder.
bool is_version_tag(std::string_view tag);

// The version manifest of `tag` (leading "v" characters dropped), or the
// channel's manifest without one. Nothing is escaped: tags must have passed
// is_version_tag.
std::string update_manifest_url(std::string_view base, const std::optional<std::string>& tag,
                                std::string_view channel);

struct ReleaseEntry {
  std::string tag;
  std::string name;
  std::string published;
};
TW_RECORD(ReleaseEntry, TW_REQ(tag), TW_REQ(name), TW_REQ(published))

inline constexpr std::size_t kMaxReleases = 20;

// The feed's documents are a few kilobytes; a body longer than this is cut.
inline constexpr std::size_t kMaxFeedDocumentBytes = 4u << 20;

// GET of one of the feed's documents (`what`: "the update manifest") with
// its status checked (the client's status error): redirects are followed only
// to https addresses, and a body longer than kMaxFeedDocumentBytes is cut as
// it arrives ("{what} is larger than 4 MiB").
asio::awaitable<std::string> fetch_feed_document(http::HttpClient client, std::string url, std::string what,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The first 20 valid elements of a release list in the feed's order; a
// document of another shape gives none.
std::vector<ReleaseEntry> release_entries(const nlohmann::json& document);

// GET "{base}/releases.json" through fetch_feed_document, its failures under
// "GET {url}"; a body that is not JSON fails under "error decoding response
// body from {url}".
asio::awaitable<std::vector<ReleaseEntry>> list_releases(http::HttpClient client, std::string base);

}  // namespace tw::update
