#pragma once
// `Services`: everything the launcher plugs into its state beside the
// records, in one record handed to setup_app: the warm game, the presence,
// the readings of instance files, and what start-up itself asks for. Every
// default does nothing (or refuses), so a test builds an App with none of
// them and sets only what it looks at. The launch's steps are no service:
// setup_app builds them over the state's own (`launch_services`,
// app/setup.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "base/error.hpp"
#include "launch/readings.hpp"
#include "launch/services.hpp"
#include "music/media_now.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "update/updater.hpp"

namespace tw::auth {
struct Store;
}

namespace tw::app {

struct App;

// The warm game as the rest of the launcher asks it.
class WarmGameControl {
 public:
  virtual ~WarmGameControl() = default;
  // Ends the warm game, whatever instance it serves; true when there was one.
  virtual bool stop_instant_game(App&) { return false; }
  virtual void schedule_instant_warm(CommandContext, std::uint64_t /*delay_ms*/) {}
};

// The Discord presence.
class Presence {
 public:
  virtual ~Presence() = default;
  virtual void set_presence_switches(bool /*discord_status*/, bool /*show_server*/) {}
  virtual void push_discord_activity() {}
  virtual void set_presence_starting(const std::string& /*name*/, const std::string& /*minecraft*/,
                                     std::uint64_t /*start_ms*/) {}
  virtual void clear_presence_details() {}
  // The in-game client's report of where the player is; `server` is absent
  // when the report names none.
  virtual void set_presence_game_state(const std::string& /*where*/, const std::optional<std::string>& /*server*/) {}
  // The state whose shared HTTP client and site address the presence reads
  // from; called once by setup when the App is built.
  virtual void attach(App&) {}
};

// The system's media session (another application's player), as the
// page's media commands and the in-game link ask it. The defaults see no
// session: nothing plays, and a control is refused.
class MediaSession {
 public:
  virtual ~MediaSession() = default;

  // ---- the page's player bar: awaited, holding no thread while the
  // session's players answer ----
  // What the session plays now; none when nothing does.
  virtual asio::awaitable<std::optional<music::MediaNow>> page_now(CommandContext /*ctx*/) {
    co_return std::nullopt;
  }
  // The picture of what plays now as a PNG data URL of its own size; none
  // without one.
  virtual asio::awaitable<std::optional<std::string>> page_cover(CommandContext /*ctx*/) {
    co_return std::nullopt;
  }
  // As `control` below, awaited.
  virtual asio::awaitable<void> page_control(CommandContext /*ctx*/, std::string /*action*/,
                                             std::optional<std::uint64_t> /*position_ms*/) {
    throw Error("The system's media controls are not available.");
    co_return;
  }

  // ---- the in-game link ----
  // What the session plays now; none when the system reports none. Blocks
  // briefly, as `control` does.
  virtual std::optional<music::MediaNow> reading() { return std::nullopt; }
  // The picture of what plays now as a PNG data URL; none without one.
  // Awaited: it may wait on the network, and holds no thread meanwhile.
  virtual asio::awaitable<std::optional<std::string>> cover_data_url(CommandContext /*ctx*/) {
    co_return std::nullopt;
  }
  // "next", "previous", "toggle" or "seek" (to `position_ms`) on the current
  // session; throws the refusal's sentence.
  virtual void control(const std::string& /*action*/, std::optional<std::uint64_t> /*position_ms*/) {
    throw Error("The system's media controls are not available.");
  }
  // One reading and the control of the session that same reading shows, for
  // a caller that decides on what plays before it acts: the session is read
  // once for both.
  struct View {
    std::optional<music::MediaNow> now;
    std::function<void(const std::string& action, std::optional<std::uint64_t> position_ms)> control;
  };
  virtual View view() {
    return {reading(), [this](const std::string& action, std::optional<std::uint64_t> position_ms) {
              control(action, position_ms);
            }};
  }
  // Whether the launcher hears the session's changes and tells the page;
  // without that the page reads again on its own.
  virtual bool watching() const { return false; }
};

using ClientPipe = launch::ClientPipe;

struct Services {
  // ---- the warm game, the presence, readings of instance files ----
  std::shared_ptr<WarmGameControl> warm = std::make_shared<WarmGameControl>();
  std::shared_ptr<Presence> presence = std::make_shared<Presence>();
  std::shared_ptr<launch::GameReadings> readings = std::make_shared<launch::GameReadings>();

  // ---- the desktop ----
  // Opens addresses in the browser and shows files in the file manager; the
  // shell plugs in the desktop's own. The default refuses.
  std::shared_ptr<platform::Opener> opener = platform::refusing_opener();

  // ---- the in-game link's neighbours ----
  std::shared_ptr<MediaSession> media = std::make_shared<MediaSession>();
  // Starts the job that installs a friend's share and gives its id; throws
  // the refusal's sentence. setup_app plugs in the friends area's installer
  // (`install_game_share`); unset, the link has no installer.
  std::function<asio::awaitable<std::string>(CommandContext, nlohmann::json)> install_share_payload;
  // How long a browser sign-in waits for the redirect.
  std::chrono::milliseconds sign_in_wait{std::chrono::minutes(5)};

  // ---- start-up ----
  // Total physical memory in bytes; none when it cannot be learnt.
  std::function<std::optional<std::uint64_t>()> total_memory = [] { return platform::total_memory_bytes(); };
  // Opens the data directory's `instances` and `skins` folders to the page's
  // asset scheme. Failures are ignored.
  std::function<void(const std::filesystem::path& data_dir)> grant_asset_scope;
  // Loads `accounts.dat` for `account_store`; unset, no account store.
  std::function<std::shared_ptr<auth::Store>(const std::filesystem::path& data_dir)> load_accounts;
  // Starts the token refresh when one is due.
  std::function<void(CommandContext)> start_account_refresh;

  // ---- the launcher's own update ----
  // The key update packages must be signed with; the build's own.
  std::string update_public_key{update::build_public_key()};
  // The launcher's files and how it was started.
  std::function<update::Installation()> installation = [] { return update::running_installation(); };
  // Gives up the single-instance lock just before the new launcher starts
  // in this process, so that it finds the lock free.
  std::function<void()> release_single_instance;
};

}  // namespace tw::app
