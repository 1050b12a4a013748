/*
 * Finds out which releases an update feed offers. The first functions are pure: they settle the
 * base address and channel, check version tags and form manifest addresses. list_releases ties the
 * rest together, downloading releases.json through fetch_feed_document, parsing it and handing it
 * to release_entries, which keeps the well-formed entries.
 */
#include "update/feed.hpp"

#include <memory>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "record/json_value.hpp"

namespace tw::update {

namespace {

constexpr std::string_view kHttps = "https://";

// Strips every leading "v", so "vv1.2" also becomes "1.2".
std::string_view without_leading_v(std::string_view tag) {
  while (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
  return tag;
}

// Plain ranges, so the answer does not depend on the locale and non-ASCII bytes fail.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string update_feed_base_url(std::string_view update_repo, std::string_view built_in) {
  std::string_view s = text::trim(update_repo);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.size() >= kHttps.size() && s.substr(0, kHttps.size()) == kHttps) return std::string(s);
  return std::string(built_in);
}

std::string effective_update_channel(std::string_view update_channel) {
  return update_channel == "beta" ? "beta" : "stable";
}

// The limit of 32 counts what follows the "v". With no slash allowed and a letter or digit first,
// a tag stays a single path segment.
bool is_version_tag(std::string_view tag) {
  const std::string_view rest = without_leading_v(tag);
  if (rest.empty() || rest.size() > 32 || !is_ascii_alnum(rest.front())) return false;
  for (char c : rest)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  return true;
}

// A tag outranks the channel: "v1.2.0" gives {base}/v/1.2.0/latest.json.
std::string update_manifest_url(std::string_view base, const std::optional<std::string>& tag,
                                std::string_view channel) {
  if (tag) return fmt::format("{}/v/{}/latest.json", base, without_leading_v(*tag));
  return fmt::format("{}/{}/latest.json", base, channel);
}

// A document of the wrong shape gives an empty list, not an error, and one bad entry does not cost
// the others.
std::vector<ReleaseEntry> release_entries(const nlohmann::json& document) {
  std::vector<ReleaseEntry> out;
  if (!document.is_object()) return out;
  const auto releases = document.find("releases");
  if (releases == document.end() || !releases->is_array()) return out;
  for (const auto& element : *releases) {
    // Counts accepted entries, so skipped ones do not use up the limit.
    if (out.size() == kMaxReleases) break;
    if (!element.is_object()) continue;
    const auto version = element.find("version");
    if (version == element.end() || !version->is_string()) continue;
    const auto& tag = version->get_ref<const std::string&>();
    if (!is_version_tag(tag)) continue;
    const auto date = element.find("date");
    std::string published = date != element.end() && date->is_string() ? date->get<std::string>() : "";
    out.push_back({tag, fmt::format("Tarnwick Client {}", tag), std::move(published)});
  }
  return out;
}

asio::awaitable<std::string> fetch_feed_document(http::HttpClient client, std::string url, std::string what,
                                                 std::optional<std::chrono::milliseconds> timeout) {
  // Taken piece by piece, so that a hostile feed's endless body is cut at
  // the cap instead of being held whole. An error status is told by its
  // status whatever its page holds: its body is never kept, and the transfer
  // ends at its first byte.
  struct ErrorStatus {
    int status;
  };
  // Shared with the sink, which is moved away with the request, so the text can still be reached
  // after the transfer.
  auto body = std::make_shared<std::string>();
  http::Request request;
  request.url = url;
  request.timeout = timeout;
  request.https_redirects_only = true;
  request.stream_sink = [body, what = std::move(what)](int status, std::string_view chunk, const http::Resume&) {
    if (status >= 400) throw ErrorStatus{status};
    // Compared by subtraction, which cannot wrap because the body never grows past the cap. With
    // 10 bytes left, a chunk of 10 fits and 11 throws.
    if (chunk.size() > kMaxFeedDocumentBytes - body->size())
      throw make_error("{} is larger than {} MiB", what, kMaxFeedDocumentBytes >> 20);
    body->append(chunk);
    return http::Flow::more;
  };
  http::Response response;
  try {
    response = co_await client.send(std::move(request));
  } catch (const ErrorStatus& e) {
    // The throw left no response, so one is rebuilt for error_for_status to report.
    response.status = e.status;
    response.url = url;
  }
  http::error_for_status(response);
  co_return std::move(*body);
}

asio::awaitable<std::vector<ReleaseEntry>> list_releases(http::HttpClient client, std::string base) {
  const std::string url = fmt::format("{}/releases.json", base);
  std::string body;
  try {
    body = co_await fetch_feed_document(client, url, "the release list");
  } catch (Error& e) {
    // Caught by reference and rethrown bare, so the added context travels with the same error.
    e.add_context(fmt::format("GET {}", url));
    throw;
  }
  const nlohmann::json document =
      tw::context(fmt::format("error decoding response body from {}", url), [&] { return record::parse_json(body); });
  co_return release_entries(document);
}

}  // namespace tw::update
