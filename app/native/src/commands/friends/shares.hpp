#pragma once
// Installing a received share: a "modpack" share becomes a new instance, a
// "pack" share one resource pack in an instance the player chose, each as a
// background job. The page's `share_install` and the in-game client's
// "install_share" request both come through `install_share_payload`.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/command.hpp"

namespace tw::app {

// The job id, or throws the refusal ("This share cannot be installed.",
// "Pick the instance to add the pack to.", "Close the game before adding
// content.", "This modpack names no Minecraft version."); no job is started
// then. `instance` is read only for a "pack" share.
std::string install_share_payload(CommandContext ctx, const nlohmann::json& share,
                                  const std::optional<std::string>& instance);

}  // namespace tw::app
