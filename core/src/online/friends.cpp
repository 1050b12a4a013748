/*
 * Collects skin URLs for the persons in a friends reply and merges them into the lists for the
 * page. person_uuids gives the ids, lookup_skins spreads them over a bounded number of workers,
 * and friends_view writes the resulting map back as `skin`. The workers share one Lookups object
 * on a strand, so its counters and map need no lock. Each lookup tries the cache, when there is
 * one, before the session server, and a failed request ends as an absent URL.
 */
#include "online/friends.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "online/json_fields.hpp"

namespace tw::online {
namespace {

constexpr const char* kLists[] = {"friends", "incoming", "outgoing"};

// State shared by run_lookups and its workers, kept alive by their shared_ptr and touched only on
// the strand once they run. `strand` must stay declared before `all_ended`, because members are
// built in declaration order and the timer is made from it.
struct Lookups {
  explicit Lookups(asio::strand<asio::any_io_executor> s, SkinLookup l, std::vector<std::string> u)
      : strand(std::move(s)), lookup(std::move(l)), uuids(std::move(u)),
        all_ended(strand, asio::steady_timer::time_point::max()) {}

  asio::strand<asio::any_io_executor> strand;
  SkinLookup lookup;
  std::vector<std::string> uuids;
  // Index of the first uuid no worker has taken yet.
  std::size_t next = 0;
  // Workers that have not ended; the one that brings it to 0 wakes run_lookups.
  std::size_t running = 0;
  std::map<std::string, std::optional<std::string>> found;
  // Used as a signal, not a clock: its expiry is the largest time point, so a wait on it ends by
  // cancel.
  asio::steady_timer all_ended;
};

asio::awaitable<void> lookup_worker(std::shared_ptr<Lookups> l) {
  while (l->next < l->uuids.size()) {
    // Nothing suspends between the test and this increment, so no two workers take the same entry.
    // With 40 uuids, 16 workers take 0 to 15 and the first to finish goes on with 16.
    std::string uuid = l->uuids[l->next++];
    auto url = co_await session_profile_skin(l->lookup, uuid);
    // Of equal uuids one result stands for all; a found URL wins.
    auto& slot = l->found[uuid];
    if (url) slot = std::move(url);
  }
  if (--l->running == 0) l->all_ended.cancel();
}

asio::awaitable<std::map<std::string, std::optional<std::string>>> run_lookups(std::shared_ptr<Lookups> l) {
  const std::size_t workers = std::min(kSkinLookupsAtOnce, l->uuids.size());
  // Set to the full count before the first spawn; counting up one by one could let an early worker
  // reach 0 while others are still to start.
  l->running = workers;
  for (std::size_t i = 0; i < workers; ++i) asio::co_spawn(l->strand, lookup_worker(l), asio::detached);
  // cancel wakes only a wait that is already pending. If all workers have ended by now, waiting
  // would never return, hence the test; the strand keeps a worker from ending between test and
  // wait.
  if (l->running > 0) {
    std::error_code ec;
    // The wake-up arrives as an aborted wait, which redirect_error puts into `ec` instead of
    // throwing.
    co_await l->all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(l->found);
}

}  // namespace

std::optional<std::string> SkinUrlCache::fresh(const std::string& uuid) const {
  const auto now = clock_.steady_now();
  return table_.with([&](const std::map<std::string, Entry>& t) -> std::optional<std::string> {
    auto it = t.find(uuid);
    if (it == t.end()) return std::nullopt;
    // An entry exactly kSkinCacheLife old is stale. The first comparison keeps an entry stamped
    // later than `now`, as when another thread stores between the clock reading and the table
    // access. Stale entries stay in the table until store replaces them.
    if (now >= it->second.at && now - it->second.at >= kSkinCacheLife) return std::nullopt;
    return it->second.url;
  });
}

void SkinUrlCache::store(const std::string& uuid, std::string url) {
  const auto now = clock_.steady_now();
  table_.with([&](std::map<std::string, Entry>& t) { t[uuid] = Entry{std::move(url), now}; });
}

std::optional<std::string> profile_skin_url(const nlohmann::json& profile) {
  const nlohmann::json* properties = member(profile, "properties");
  if (!properties || !properties->is_array()) return std::nullopt;
  for (const auto& p : *properties) {
    // A property without a text name compares unequal and is passed over.
    if (text_member(p, "name") != "textures") continue;
    auto value = text_member(p, "value");
    if (!value) return std::nullopt;
    std::string decoded;
    try {
      decoded = base64::decode(*value);
    } catch (...) {
      return std::nullopt;
    }
    auto inner = parse_or_none(decoded);
    if (!inner) return std::nullopt;
    const nlohmann::json* textures = member(*inner, "textures");
    const nlohmann::json* skin = textures ? member(*textures, "SKIN") : nullptr;
    auto url = skin ? text_member(*skin, "url") : std::nullopt;
    if (!url) return std::nullopt;
    if (auto at = url->find("http://"); at != std::string::npos) url->replace(at, 7, "https://");
    return url;
  }
  return std::nullopt;
}

// The parameters are taken by value so that they live in the coroutine across its suspension.
// `cache` is a plain pointer, so the cache must outlive the lookup.
asio::awaitable<std::optional<std::string>> session_profile_skin(SkinLookup lookup, std::string uuid) {
  if (lookup.cache) {
    if (auto hit = lookup.cache->fresh(uuid)) co_return hit;
  }
  http::Request req;
  req.url = lookup.session_server + "/session/minecraft/profile/" + text::percent_encode_segment(uuid);
  req.timeout = lookup.timeout;
  std::optional<std::string> url;
  try {
    // The status is not looked at: a profile is read from whatever came.
    http::Response res = co_await lookup.client.send(std::move(req));
    if (auto profile = parse_or_none(res.body)) url = profile_skin_url(*profile);
  } catch (...) {
    // Failures are not cached, so the next call for this uuid asks the server again.
    co_return std::nullopt;
  }
  if (url && lookup.cache) lookup.cache->store(uuid, *url);
  co_return url;
}

std::vector<std::string> person_uuids(const nlohmann::json& friends_reply) {
  std::vector<std::string> out;
  for (const char* key : kLists) {
    const nlohmann::json* list = member(friends_reply, key);
    if (!list || !list->is_array()) continue;
    for (const auto& person : *list)
      if (auto uuid = text_member(person, "uuid")) out.push_back(std::move(*uuid));
  }
  return out;
}

asio::awaitable<std::map<std::string, std::optional<std::string>>> lookup_skins(SkinLookup lookup,
                                                                                std::vector<std::string> uuids) {
  if (uuids.empty()) co_return std::map<std::string, std::optional<std::string>>{};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto lookups = std::make_shared<Lookups>(strand, std::move(lookup), std::move(uuids));
  // run_lookups must run on the strand its workers use; awaiting it through co_spawn brings the
  // result back to the caller's own executor.
  co_return co_await asio::co_spawn(strand, run_lookups(lookups), asio::use_awaitable);
}

nlohmann::json friends_view(const nlohmann::json& friends_reply, const nlohmann::json& shares_reply,
                            const std::map<std::string, std::optional<std::string>>& skins) {
  nlohmann::json out = nlohmann::json::object();
  out["connected"] = true;
  for (const char* key : kLists) {
    const nlohmann::json* given = member(friends_reply, key);
    // A copy is edited, so the service's reply stays unchanged; an absent list becomes null.
    nlohmann::json list = given ? *given : nlohmann::json(nullptr);
    if (list.is_array()) {
      for (auto& person : list) {
        if (person.is_null()) person = nlohmann::json::object();
        if (!person.is_object()) continue;
        nlohmann::json skin = nullptr;
        if (auto uuid = text_member(person, "uuid")) {
          auto it = skins.find(*uuid);
          if (it != skins.end() && it->second) skin = *it->second;
        }
        // Replaces any `skin` the service sent; a person without a uuid or a found URL gets null.
        person["skin"] = std::move(skin);
      }
    }
    out[key] = std::move(list);
  }
  const nlohmann::json* shares = member(shares_reply, "shares");
  out["shares"] = shares ? *shares : nlohmann::json(nullptr);
  return out;
}

}  // namespace tw::online
