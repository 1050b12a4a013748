/*
 * Looks up a request's "cmd" in a table of handlers and awaits the one it finds, after wrapping
 * the state, the application handle and the JSON in a Request. The handlers for the theme, the
 * accounts page, presence and share installs stand here beside the dispatch. Handlers read
 * arguments through Request's accessors, which turn a missing or wrongly typed member into an
 * empty value, and report failure by throwing.
 */
#include "ipc/requests.hpp"
#include "app/events.hpp"
#include "app/services.hpp"

#include <map>
#include <utility>

#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/settings.hpp"
#include "commands/friends/shares.hpp"
#include "online/shares.hpp"
#include "record/json_value.hpp"
#include "commands/settings/saving.hpp"

namespace tw::ipc {

using json = nlohmann::json;

namespace {

// ---- general requests ----

asio::awaitable<json> set_theme_request(const Request& r) {
  const std::string theme = r.text("theme");
  const std::optional<app::Theme> chosen = record::enum_from_text<app::Theme>(theme);
  // Refused before the settings are touched, so a name that enum_from_text does not know is
  // neither stored nor sent to the page.
  if (!chosen) throw Error("Unknown theme.");
  app::App& state = r.state;
  {
    state.launcher_settings.with([&](files::Settings& s) { s.theme = theme; });
    // Saves take turns with the page's settings changes.
    try {
      co_await app::save_stored_settings(r.ctx());
    } catch (const Error& e) {
      // The theme stays changed in memory; the game hears only why.
      throw Error(e.message());
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
  }
  // Reached only when the save went through; a failed one has thrown above and the page is not
  // told.
  r.app.emit(app::Events::theme_changed, *chosen);
  co_return nullptr;
}

asio::awaitable<json> open_accounts_request(const Request& r) {
  if (r.app.window) {
    try {
      r.app.window->restore();
    } catch (...) {
      // The page still hears the request.
    }
  }
  r.app.emit(app::Events::open_accounts);
  co_return json::object();
}

asio::awaitable<json> presence_request(const Request& r) {
  r.state.services.presence->set_presence_game_state(r.text("where"), r.optional_text("server"));
  co_return nullptr;
}

asio::awaitable<json> install_share_request(const Request& r) {
  const json* found = r.member("share");
  // A missing share goes on as null. The copy is needed because the request is const and the
  // installer takes its share by move.
  json share = found ? *found : json(nullptr);
  const auto& install = r.state.services.install_share_payload;
  if (!install) throw Error(std::string(online::kCannotInstall));
  std::string task = co_await install(r.ctx(), std::move(share));
  co_return json{{"task", std::move(task)}};
}

using Handler = asio::awaitable<json> (*)(const Request&);

// Built at the first call, which C++ makes thread-safe for a local static, and const afterwards,
// so lookups need no lock.
const std::map<std::string, Handler, std::less<>>& request_table() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"accounts", &accounts_request},
      {"switch", &switch_request},
      {"add", &add_request},
      {"look", &look_request},
      {"cosmetics", &cosmetics_request},
      {"set_skin", &set_skin_request},
      {"set_variant", &set_variant_request},
      {"set_official_cape", &set_official_cape_request},
      {"set_cape", &set_cape_request},
      {"add_cape", &add_cape_request},
      {"music_now", &music_now_request},
      {"music_cover", &music_cover_request},
      {"music_control", &music_control_request},
      {"music_library", &music_library_request},
      {"music_folders", &music_folders_request},
      {"spotify_search", &spotify_search_request},
      {"spotify_open", &spotify_open_request},
      {"set_theme", &set_theme_request},
      {"open_accounts", &open_accounts_request},
      {"presence", &presence_request},
      {"install_share", &install_share_request},
  };
  return table;
}

}  // namespace

// The pointer leads into `value` and must not outlive the request. A member that is JSON null
// gives a pointer to that null, not nullptr.
const json* Request::member(std::string_view key) const {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string Request::text(std::string_view key) const { return optional_text(key).value_or(std::string()); }

std::optional<std::string> Request::optional_text(std::string_view key) const {
  const json* m = member(key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::string Request::skin_model(std::string_view key) const {
  return optional_text(key) == std::optional<std::string>("slim") ? "slim" : "classic";
}

asio::awaitable<json> ipc_handle_request(app::App& state, const app::AppHandle& app, const json& request) {
  // Holds references only. It lives in this coroutine's frame, so it stays valid across the
  // handler's waits, but `state`, `app` and `request` must outlive the whole call.
  const Request r{state, app, request};
  // A request that is not an object, such as null, has no "cmd": the name reads as "" and the
  // lookup ends in the unknown request error.
  const std::string name = r.text("cmd");
  const auto& table = request_table();
  auto it = table.find(name);
  if (it == table.end()) throw make_error("Unknown request \"{}\".", name);
  co_return co_await it->second(r);
}

}  // namespace tw::ipc
