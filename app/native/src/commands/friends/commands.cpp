#include "commands/friends/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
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

// ---- friends ----

// A player who is not connected gets a reply saying why, not an error.
asio::awaitable<nlohmann::json> friends_get(CommandContext ctx) {
  App& state = ctx.state;
  std::optional<std::string> why;
  try {
    find_online_token(state);
  } catch (...) {
    why = current_error_text();
  }
  if (why) {
    nlohmann::json refused = {{"connected", false}, {"why", std::move(*why)}};
    co_return refused;
  }
  nlohmann::json friends = co_await online_request(state, "GET", "/v1/friends");
  nlohmann::json shares = co_await online_request(state, "GET", "/v1/shares");
  online::SkinLookup lookup{*state.web_client, state.endpoints.session_server, &state.skin_urls};
  auto skins = co_await online::lookup_skins(std::move(lookup), online::person_uuids(friends));
  co_return online::friends_view(friends, shares, skins);
}

asio::awaitable<nlohmann::json> friend_request(CommandContext ctx, std::string name) {
  nlohmann::json body = {{"name", std::move(name)}};
  co_return co_await online_request(ctx.state, "POST", "/v1/friends/request", std::move(body));
}

asio::awaitable<nlohmann::json> friend_accept(CommandContext ctx, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  co_return co_await online_request(ctx.state, "POST", "/v1/friends/accept", std::move(body));
}

asio::awaitable<nlohmann::json> friend_remove(CommandContext ctx, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  co_return co_await online_request(ctx.state, "POST", "/v1/friends/remove", std::move(body));
}

// ---- shares ----

struct ListedContent {
  instance::InstanceMeta meta;
  std::vector<content::ContentEntry> rows;
};

// Only reads: the digests learnt while listing are not written back. The
// listing runs on the blocking pool; nothing reaches the online service
// before every local step has passed.
asio::awaitable<nlohmann::json> share_send(CommandContext ctx, std::string to, std::string id, std::string what) {
  App& state = ctx.state;
  if (!state.web_client) throw Error("the HTTP client is not available");
  auto list = [folder = files::instance_dir(state.data_root, id)] {
    ListedContent listed{instance::read_instance_meta(folder), {}};
    listed.rows = content::list_instance_content(folder, listed.meta);
    return listed;
  };
  ListedContent listed = co_await async::run_blocking(ctx.app.runtime->blocking(), std::move(list));
  const instance::InstanceMeta& meta = listed.meta;
  online::ShareDraft draft = online::share_candidates(listed.rows, what);
  modrinth::Catalogue catalogue{*state.web_client, state.endpoints.modrinth};
  auto known = co_await modrinth::versions_by_hashes(std::move(catalogue), online::candidate_sha1s(draft));
  online::SharePost post = online::share_post(draft, meta, known, to);
  nlohmann::json reply = co_await online_request(state, "POST", "/v1/shares", std::move(post.body));
  co_return online::share_sent_reply(reply, post.left_out);
}

asio::awaitable<nlohmann::json> share_delete(CommandContext ctx, std::string id) {
  nlohmann::json body = {{"id", std::move(id)}};
  co_return co_await online_request(ctx.state, "POST", "/v1/shares/delete", std::move(body));
}

Job<ShareInstallResult> share_install(CommandContext ctx, nlohmann::json share, std::optional<std::string> instance) {
  return install_share_payload(ctx.app, ctx.state, share, instance);
}

}  // namespace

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
