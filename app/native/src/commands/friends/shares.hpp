#pragma once
// Installing a received share: a "modpack" share becomes a new instance, a
// "pack" share one resource pack in an instance the player chose, each as a
// background job. The page's `share_install` and the in-game client's
// "install_share" request both come through `install_share_payload`.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/jobs.hpp"
#include "app/page_types.hpp"
#include "content/install_project.hpp"
#include "setup/share_install.hpp"

namespace tw::app {

// A share's job ends with the result of the install its kind starts: a
// "pack" share's is that of any content install.
using ShareInstallResult = OneOf<content::InstallResult, setup::ShareInstalled>;

// The job, or throws the refusal ("This share cannot be installed.",
// "Pick the instance to add the pack to.", "Close the game before adding
// content.", "This modpack names no Minecraft version."); no job is started
// then. `instance` is read only for a "pack" share.
Job<ShareInstallResult> install_share_payload(CommandContext ctx, const nlohmann::json& share,
                                              const std::optional<std::string>& instance);

// The in-game client's "install_share": the game names no instance, so a
// resource pack share is refused for want of one and a modpack share
// becomes a new instance.
asio::awaitable<std::string> install_game_share(CommandContext ctx, nlohmann::json share);

}  // namespace tw::app
