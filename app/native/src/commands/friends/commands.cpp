#include "commands/friends/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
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

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// ---- friends ----

// A player who is not connected gets a reply saying why, not an error.
asio::awaitable<nlohmann::json> friends_get(App& state) {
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

asio::awaitable<nlohmann::json> friend_request(App& state, std::string name) {
  nlohmann::json body = {{"name", std::move(name)}};
  co_return co_await online_request(state, "POST", "/v1/friends/request", std::move(body));
}

asio::awaitable<nlohmann::json> friend_accept(App& state, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  co_return co_await online_request(state, "POST", "/v1/friends/accept", std::move(body));
}

asio::awaitable<nlohmann::json> friend_remove(App& state, std::string uuid) {
  nlohmann::json body = {{"uuid", std::move(uuid)}};
  co_return co_await online_request(state, "POST", "/v1/friends/remove", std::move(body));
}

// ---- shares ----

// Only reads: the digests learnt while listing are not written back. The
// listing runs in this task (it has no blocking pool at hand); nothing
// reaches the online service before every local step has passed.
asio::awaitable<nlohmann::json> share_send(App& state, std::string to, std::string id, std::string what) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  const fs::path folder = files::instance_dir(state.data_root, id);
  instance::InstanceMeta meta = instance::read_instance_meta(folder);
  const std::vector<content::ContentEntry> rows = content::list_instance_content(folder, meta);
  online::ShareDraft draft = online::share_candidates(rows, what);
  modrinth::Catalogue catalogue{*state.web_client, state.endpoints.modrinth};
  auto known = co_await modrinth::versions_by_hashes(std::move(catalogue), online::candidate_sha1s(draft));
  online::SharePost post = online::share_post(draft, meta, known, to);
  nlohmann::json reply = co_await online_request(state, "POST", "/v1/shares", std::move(post.body));
  co_return online::share_sent_reply(reply, post.left_out);
}

asio::awaitable<nlohmann::json> share_delete(App& state, std::string id) {
  nlohmann::json body = {{"id", std::move(id)}};
  co_return co_await online_request(state, "POST", "/v1/shares/delete", std::move(body));
}

std::string share_install(const AppHandle& app, App& state, nlohmann::json share, std::optional<std::string> instance) {
  return install_share_payload(app, state, share, instance);
}

}  // namespace

void register_friends_commands(CommandTable& table) {
  table.add({
      async_command<&friends_get>("friends_get", {"state"}),
      async_command<&friend_request>("friend_request", {"state", "name"}),
      async_command<&friend_accept>("friend_accept", {"state", "uuid"}),
      async_command<&friend_remove>("friend_remove", {"state", "uuid"}),
      async_command<&share_send>("share_send", {"state", "to", "id", "what"}),
      async_command<&share_delete>("share_delete", {"state", "id"}),
      async_command<&share_install>("share_install", {"app", "state", "share", "instance"}),
  });
}

}  // namespace tw::app
