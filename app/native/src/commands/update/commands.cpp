#include "commands/update/commands.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "app/version.hpp"
#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/reexec.hpp"
#include "record/record.hpp"
#include "update/feed.hpp"
#include "update/updater.hpp"

namespace tw::app {

// The launcher updating itself from its feed: the release list, the check
// for a newer version on the chosen channel, and the install of that
// version or of a chosen one, which ends in the new launcher.
struct UpdateCheck {
  std::string current;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::string channel;
};
TW_RECORD(UpdateCheck, TW_REQ(current), TW_OPT(version), TW_OPT(notes), TW_REQ(channel))

// The feed base and channel from the settings, each read afresh.
std::string update_feed_base_url(App& state);
std::string effective_update_channel(App& state);

// The updater's settings for one manifest: the running version, the key,
// this address alone and the 120-second limit.
update::UpdaterSettings updater_for_manifest(App& state, std::string manifest_url);

asio::awaitable<std::vector<update::ReleaseEntry>> list_releases(CommandContext ctx);
asio::awaitable<UpdateCheck> check_update(CommandContext ctx);
// Replies only with an error: a successful install ends in the new launcher.
asio::awaitable<void> install_update(CommandContext ctx, std::optional<std::string> tag);

namespace fs = std::filesystem;

namespace {

const http::HttpClient& client_of(App& state) {
  if (!state.web_client) throw Error("the HTTP client is not available");
  return *state.web_client;
}

update::SemVer running_version() {
  static const update::SemVer v = *update::SemVer::parse(launcher_version);
  return v;
}

std::string not_installed(std::string_view why) {
  return fmt::format("The update was not installed: {}. The current version keeps working.", why);
}

// Once the files are replaced the old launcher is gone from the disk, so the
// user must start the new one by hand.
std::string installed_not_started(std::string_view why) {
  return fmt::format("The update is installed, but the new launcher did not start: {}. Start the launcher again.",
                     why);
}

// The manifest's offer; a failure to get it says the server was not reached
// instead of leaving the transport's bare text ("Could not resolve host").
asio::awaitable<std::optional<update::Update>> offered_update(const update::Updater& updater) {
  try {
    co_return co_await updater.check();
  } catch (...) {
    throw current_error_told_as("Could not reach the update server: " + current_error_text());
  }
}

}  // namespace

std::string update_feed_base_url(App& state) {
  const std::string repo = state.launcher_settings.with([](const files::Settings& s) { return s.update_repo; });
  return update::update_feed_base_url(repo, state.endpoints.update_feed);
}

std::string effective_update_channel(App& state) {
  const std::string channel = state.launcher_settings.with([](const files::Settings& s) { return s.update_channel; });
  return update::effective_update_channel(channel);
}

update::UpdaterSettings updater_for_manifest(App& state, std::string manifest_url) {
  update::UpdaterSettings s;
  s.current = running_version();
  s.public_key = state.services.update_public_key;
  s.endpoint = std::move(manifest_url);
  s.timeout = update::kRequestTimeout;
  return s;
}

asio::awaitable<std::vector<update::ReleaseEntry>> list_releases(CommandContext ctx) {
  App& state = ctx.state;
  const http::HttpClient client = client_of(state);
  co_return co_await update::list_releases(client, update_feed_base_url(state));
}

asio::awaitable<UpdateCheck> check_update(CommandContext ctx) {
  App& state = ctx.state;
  UpdateCheck out;
  out.current = running_version().to_string();
  const std::string base = update_feed_base_url(state);
  out.channel = effective_update_channel(state);
  const update::Updater updater(client_of(state),
                                updater_for_manifest(state, update::update_manifest_url(base, std::nullopt, out.channel)));
  const std::optional<update::Update> offered = co_await offered_update(updater);
  if (offered) {
    out.version = offered->version.to_string();
    out.notes = offered->notes;
  }
  co_return out;
}

asio::awaitable<void> install_update(CommandContext ctx, std::optional<std::string> tag) {
  App& state = ctx.state;
  if (tag && !update::is_version_tag(*tag)) throw Error("That is not a version number.");
  // Any running game blocks, whichever instance it is.
  if (state.games.any_running())
    throw Error("Close the game before updating the launcher.");
  state.services.warm->stop_instant_game(state);

  const std::string base = update_feed_base_url(state);
  const std::string channel = effective_update_channel(state);
  update::UpdaterSettings settings = updater_for_manifest(state, update::update_manifest_url(base, tag, channel));
  // A chosen version installs whether it is newer or older.
  if (tag) settings.rule = update::any_difference;
  const update::Updater updater(client_of(state), std::move(settings));

  const std::optional<update::Update> offered = co_await offered_update(updater);
  if (!offered) throw Error("That version is already installed.");

  // Where the new launcher goes, learnt before any of its files move.
  const update::Installation at = state.services.installation();
  asio::thread_pool& pool = ctx.app.runtime->blocking();
  // A package file of this call alone, so that two installs at once never
  // read each other's download.
  const fs::path file = update::package_file(state.data_root / "cache");
  struct Cleanup {
    fs::path file;
    ~Cleanup() { platform::remove_file(file); }
  } cleanup{file};

  std::optional<update::Package> package;
  try {
    package = co_await updater.download(*offered, pool, file);
  } catch (...) {
    throw current_error_told_as(not_installed(current_error_text()));
  }
  if (const auto expected = update::release_platform_entry(*offered); expected && *expected != package->sha256)
    throw Error("The update was not installed: its checksum does not match. The current version keeps working.");

  // The restart is called only after the installation's files were replaced.
  std::atomic<bool> replaced{false};
  auto restart = [&state, &replaced, at] {
    replaced = true;
    if (state.services.release_single_instance) state.services.release_single_instance();
    platform::exec_program(at.executable, at.arguments);
  };
  // Starting the new launcher replaces this process, so a return here is
  // always a failure.
  try {
    co_await updater.install(*offered, *package, at, pool, restart);
  } catch (...) {
    const std::string why = current_error_text();
    throw current_error_told_as(replaced ? installed_not_started(why) : not_installed(why));
  }
  throw Error("The update is installed, but the new launcher did not start. Start the launcher again.");
}

void register_update_commands(CommandTable& table) {
  table.add({
      async_command<&list_releases>("list_releases", {}),
      async_command<&check_update>("check_update", {}),
      async_command<&install_update>("install_update", {"tag"}),
  });
}

}  // namespace tw::app
