/*
 * Finds the signed-in player's token in the instance folders and sends single requests with it to
 * the online service. find_online_token passes over files that are unreadable or have another
 * shape and throws NoOnlineToken when none qualifies. Its result is handed by the caller to
 * send_online, which returns the reply's JSON or throws an Error worded for display.
 */
#include "online/client.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "http/client.hpp"
#include "online/json_fields.hpp"
#include "record/json_value.hpp"

namespace tw::online {
namespace fs = std::filesystem;

namespace {

// Brings a uuid to the form used as key in online.json: lower case, grouped 8-4-4-4-12, whether or
// not it came with hyphens. Text that does not have 32 characters without its hyphens is returned
// ungrouped and will normally match no entry.
std::string lookup_key(const std::string& uuid) {
  std::string k;
  for (char c : uuid)
    if (c != '-') k += text::ascii_lower(c);
  if (k.size() != 32) return k;
  return fmt::format("{}-{}-{}-{}-{}", k.substr(0, 8), k.substr(8, 4), k.substr(12, 4), k.substr(16, 4),
                     k.substr(20));
}

std::optional<nlohmann::json> read_json_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_or_none(ss.str());
}

}  // namespace

std::string find_online_token(const fs::path& data_dir, const std::optional<std::string>& active_uuid,
                              const Clock& clock) {
  if (!active_uuid) throw NoOnlineToken(NoOnlineToken::Why::no_account);
  const std::string key = lookup_key(*active_uuid);
  // Times are in milliseconds, so 3'600'000 is one hour; a clock before 1970 counts as 0. A token
  // expiring exactly at the limit is refused.
  const std::int64_t limit = std::max<std::int64_t>(clock.unix_ms(), 0) + 3'600'000;
  std::optional<std::pair<std::string, std::int64_t>> best;
  std::error_code ec;
  fs::directory_iterator it(data_dir / "instances", ec);
  // A missing or unreadable instances folder is no error of its own: it ends as no_token below.
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto file = it->path() / "config" / "tarnwick" / "online.json";
      // A separate code keeps a failure on one file from touching `ec`, which steers the walk over
      // the folders.
      std::error_code sec;
      if (!fs::is_regular_file(file, sec)) continue;
      auto doc = read_json_file(file);
      if (!doc || !doc->is_object()) continue;
      auto entry = doc->find(key);
      if (entry == doc->end() || !entry->is_object()) continue;
      auto token = entry->find("token");
      auto expires = entry->find("expires");
      if (token == entry->end() || !token->is_string()) continue;
      if (expires == entry->end() || !(expires->is_number_integer())) continue;
      // A value above INT64_MAX would turn negative in the signed conversion below, so it is
      // passed over here.
      if (expires->is_number_unsigned() && expires->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        continue;
      std::int64_t at = expires->get<std::int64_t>();
      if (at <= limit) continue;
      if (!best || at > best->second) best.emplace(token->get<std::string>(), at);
    }
  }
  if (!best) throw NoOnlineToken(NoOnlineToken::Why::no_token);
  return best->first;
}

asio::awaitable<nlohmann::json> send_online(const http::HttpClient& client, std::string base, std::string token,
                                            std::string method, std::string path,
                                            std::optional<nlohmann::json> body, std::chrono::milliseconds limit) {
  http::Request req;
  req.method = std::move(method);
  req.url = base + path;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.timeout = limit;
  if (body) {
    req.body = record::to_text(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  http::Response res;
  // Only the send stands inside the try, so errors reported by the service itself are not reworded
  // as unreachable.
  try {
    res = co_await client.send(std::move(req));
  } catch (...) {
    throw current_error_told_as("Tarnwick's online service is not reachable: " + current_error_text());
  }
  // A body that is not JSON becomes null, so an empty 204 succeeds with null and an HTML error
  // page falls through to the status sentence.
  nlohmann::json value = parse_or_none(res.body).value_or(nullptr);
  if (res.status >= 200 && res.status <= 299) co_return value;
  if (value.is_object()) {
    if (auto e = value.find("error"); e != value.end() && e->is_string()) throw Error(e->get<std::string>());
  }
  throw Error(fmt::format("The online service said {} {}.", res.status, http::reason_phrase(res.status)));
}

}  // namespace tw::online
