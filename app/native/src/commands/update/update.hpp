#pragma once
// The launcher updating itself from its feed: the release list, the check
// for a newer version on the chosen channel, and the install of that
// version or of a chosen one, which ends in the new launcher.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "record/record.hpp"
#include "update/feed.hpp"
#include "update/updater.hpp"

namespace tw::app {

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

}  // namespace tw::app
