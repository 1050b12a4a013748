#pragma once
// The page's skin and cape commands: the local library (list, add, show,
// remove, choose the cape the game shows), the player's profile at the
// Minecraft services (read it, upload a library skin, change the arm model,
// reset the skin, show or hide an official cape) and loading a picked
// picture. File work runs on the blocking pool; the logic is in core/skins.

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "files/page_path.hpp"
#include "skins/library.hpp"
#include "skins/profile.hpp"

namespace tw::app {

// The active account's uuid when the store holds that account.
std::optional<std::string> active_account_uuid(App& state);
// The active account's game token, renewed first when it is about to end.
asio::awaitable<std::string> require_signed_in_for_skins(CommandContext ctx);

// The library's bodies run on the blocking pool; the profile's ask the
// Minecraft services.
skins::SkinLibrary skin_library(CommandContext ctx);
skins::LibrarySkin skin_add(CommandContext ctx, files::PagePath path, std::string name, std::string variant);
void skin_remove(CommandContext ctx, std::string id);
std::string skin_image(CommandContext ctx, std::string kind, std::string id);
skins::LibraryCape cape_save(CommandContext ctx, std::string data_url, std::string name,
                             std::optional<std::uint32_t> frame_ms);
void cape_remove(CommandContext ctx, std::string id);
void cape_set_active(CommandContext ctx, std::optional<std::string> id);
asio::awaitable<skins::Profile> skin_profile(CommandContext ctx);
asio::awaitable<skins::Profile> skin_use(CommandContext ctx, std::string id, std::string variant);
asio::awaitable<skins::Profile> skin_reset(CommandContext ctx);
asio::awaitable<skins::Profile> skin_set_variant(CommandContext ctx, std::string variant);
asio::awaitable<skins::Profile> official_cape(CommandContext ctx, std::optional<std::string> cape_id);
std::string image_data_url(files::PagePath path);

}  // namespace tw::app
