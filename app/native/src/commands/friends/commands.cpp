/*
 * Turns the page's friends and shares commands into requests to the online service and hands the
 * replies back as JSON under the record types declared here. Friend changes and share deletion are
 * one POST each, while the friends view joins two GETs with a skin look-up. Sending a share lists
 * the instance's content on disk first, then looks up its hashes through the Modrinth client, and
 * posts last. Installing a received share goes through install_share_payload and answers with a
 * job.
 */
#include "commands/friends/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/passed_on.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "commands/friends/online.hpp"
#include "commands/friends/shares.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "content/inventory.hpp"
#include "online/friends.hpp"
#include "online/shares.hpp"
#include "record/json_value.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// ---- what the page reads of the online service's records ----

struct Friend {
  std::string uuid;
  std::string name;
  bool online = false;
  std::int64_t lastSeen = 0;  // Unix seconds
  // Declared with TW_REQ although it is optional: the key belongs to the record even when its
  // value is null.
  std::optional<std::string> skin;
};
TW_RECORD(Friend, TW_REQ(uuid), TW_REQ(name), TW_REQ(online), TW_REQ(lastSeen), TW_REQ(skin))

// A request received or sent.
struct FriendRequest {
  std::string uuid;
  std::string name;
  std::int64_t created = 0;  // Unix seconds
  std::optional<std::string> skin;
};
TW_RECORD(FriendRequest, TW_REQ(uuid), TW_REQ(name), TW_REQ(created), TW_REQ(skin))

struct Share {
  std::string id;
  std::string from;
  std::string fromName;
  std::string kind;  // "modpack" or "pack"
  std::string title;
  online::SharePayload payload;
  std::int64_t created = 0;  // Unix seconds
};
TW_RECORD(Share, TW_REQ(id), TW_REQ(from), TW_REQ(fromName), TW_REQ(kind), TW_REQ(title), TW_REQ(payload),
          TW_REQ(created))

// Connected: the four lists (null where the service left one out); not
// connected: only `why`.
struct FriendsReply {
  bool connected = false;
  std::optional<std::string> why;
  // Two optionals because there are two kinds of absence: an empty outer one leaves the key out of
  // the reply (not connected), an empty inner one is a null list (connected, but the service sent
  // none). The three lists below work the same way.
  std::optional<std::optional<std::vector<Friend>>> friends;
  std::optional<std::optional<std::vector<FriendRequest>>> incoming;
  std::optional<std::optional<std::vector<FriendRequest>>> outgoing;
  std::optional<std::optional<std::vector<Share>>> shares;
};
TW_RECORD(FriendsReply, TW_REQ(connected), TW_OPT_OMIT(why), TW_OPT_OMIT(friends), TW_OPT_OMIT(incoming),
          TW_OPT_OMIT(outgoing), TW_OPT_OMIT(shares))

struct FriendRequestReply {
  std::string status;  // "friends" when the two are friends now
  std::string name;    // as the service knows the player
};
TW_RECORD(FriendRequestReply, TW_REQ(status), TW_REQ(name))

struct ShareSent {
  std::optional<std::string> id;
  std::vector<std::string> leftOut;
};
TW_RECORD(ShareSent, TW_REQ(id), TW_REQ(leftOut))

// ---- friends ----

// A player who is not connected gets a reply saying why, not an error.
asio::awaitable<PassedOn<FriendsReply>> friends_get(CommandContext ctx) {
  App& state = ctx.state;
  std::optional<std::string> why;
  try {
    // Called only for its throw; the token itself is dropped, and online_request finds it again
    // for each request below.
    find_online_token(state);
  } catch (...) {
    // The text is taken from the exception being handled, so this has to run inside the handler.
    why = current_error_text();
  }
  if (why) {
    nlohmann::json refused = {{"connected", false}, {"why", std::move(*why)}};
    co_return PassedOn<FriendsReply>{std::move(refused)};
  }
  // Outside the try block on purpose of meaning: a failure of either request ends the command with
  // an error and is not turned into a "not connected" reply. The two requests run one after the
  // other.
  nlohmann::json friends = co_await online_request(state, "GET", "/v1/friends");
  nlohmann::json shares = co_await online_request(state, "GET", "/v1/shares");
  // The client is dereferenced without a check because online_request above has already thrown if
  // there is none. The look-up borrows the App's skin_urls by pointer, so what it holds is shared
  // between calls.
  online::SkinLookup lookup{*state.web_client, state.endpoints.session_server, &state.skin_urls};
  auto skins = co_await online::lookup_skins(std::move(lookup), online::person_uuids(friends));
  co_return PassedOn<FriendsReply>{online::friends_view(friends, shares, skins)};
}

// The arguments of these coroutines are taken by value so that they live in the coroutine frame
// across each co_await; a reference to the caller's string could dangle. The optional in the
// result type admits a null reply.
asio::awaitable<PassedOn<std::optional<FriendRequestReply>>> friend_request(CommandContext ctx, std::string name) {
  nlohmann::json body = {{"name", std::move(name)}};
  nlohmann::json reply = co_await online_request(ctx.state, "POST", "/v1/friends/request", std::move(body));
  co_return PassedOn<std::optional<FriendRequestReply>>{std::move(reply)};
}

// The service's reply is passed on whole as Unread, so no record here has to follow its fields.
asio::awaitable<PassedOn<Unread>> friend_accept(CommandContext ctx, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  nlohmann::json reply = co_await online_request(ctx.state, "POST", "/v1/friends/accept", std::move(body));
  co_return PassedOn<Unread>{std::move(reply)};
}

asio::awaitable<PassedOn<Unread>> friend_remove(CommandContext ctx, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  nlohmann::json reply = co_await online_request(ctx.state, "POST", "/v1/friends/remove", std::move(body));
  co_return PassedOn<Unread>{std::move(reply)};
}

// ---- shares ----

struct ListedContent {
  // Bundles the record with the rows listed from it, so one trip to the blocking pool brings back
  // both.
  instance::InstanceMeta meta;
  std::vector<content::ContentEntry> rows;
};

// Only reads: the digests learnt while listing are not written back. The
// listing runs on the blocking pool; nothing reaches the online service
// before every local step has passed.
asio::awaitable<PassedOn<ShareSent>> share_send(CommandContext ctx, std::string to, std::string id, std::string what) {
  App& state = ctx.state;
  // Checked before the disk work, since the catalogue further down dereferences the client;
  // without one the listing would be wasted.
  if (!state.web_client) throw Error("the HTTP client is not available");
  // The folder path is computed here and owned by the lambda, while the App is borrowed by
  // reference and must stay alive until the pool has run it.
  auto list = [&state, folder = files::instance_dir(state.data_root, id)] {
    ListedContent listed{instance::read_instance_meta(folder), {}};
    listed.rows = content::list_instance_content(state.mod_metadata, folder, listed.meta);
    return listed;
  };
  ListedContent listed = co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(list));
  const instance::InstanceMeta& meta = listed.meta;
  // From here on the data narrows step by step: rows become candidates for `what`, their SHA-1s
  // are matched to catalogue versions, and share_post builds the body for `to` from both.
  online::ShareDraft draft = online::share_candidates(listed.rows, what);
  modrinth::Catalogue catalogue{*state.web_client, state.endpoints.modrinth};
  auto known = co_await modrinth::versions_by_hashes(std::move(catalogue), online::candidate_sha1s(draft));
  online::SharePost post = online::share_post(draft, meta, known, to);
  nlohmann::json reply = co_await online_request(state, "POST", "/v1/shares", std::move(post.body));
  // Only post.body was moved into the request, so post.left_out is still intact and can be joined
  // with the service's reply.
  co_return PassedOn<ShareSent>{online::share_sent_reply(reply, post.left_out)};
}

asio::awaitable<PassedOn<Unread>> share_delete(CommandContext ctx, std::string id) {
  nlohmann::json body = {{"id", std::move(id)}};
  nlohmann::json reply = co_await online_request(ctx.state, "POST", "/v1/shares/delete", std::move(body));
  co_return PassedOn<Unread>{std::move(reply)};
}

// Not a coroutine: it returns the job as soon as it is started, or throws the refusal. The raw
// JSON in share.value is handed over, and install_share_payload reads it again by its own rules.
Job<ShareInstallResult> share_install(CommandContext ctx, PassedOn<Share> share, std::optional<std::string> instance) {
  return install_share_payload(ctx, share.value, instance);
}

}  // namespace

// The names in braces match each handler's parameters after the context, in the same order:
// share_send takes `to`, `id`, `what`, so swapping two names would swap two strings without a type
// error.
void register_friends_commands(CommandTable& table) {
  table.add({
      async_command<&friends_get>("friends_get", {}),
      async_command<&friend_request>("friend_request", {"name"}),
      async_command<&friend_accept>("friend_accept", {"uuid"}),
      async_command<&friend_remove>("friend_remove", {"uuid"}),
      async_command<&share_send>("share_send", {"to", "id", "what"}),
      async_command<&share_delete>("share_delete", {"id"}),
      async_command<&share_install>("share_install", {"share", "instance"}),
  });
}

}  // namespace tw::app
