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
#include "skins/library.hpp"
#include "skins/profile.hpp"

namespace tw::app {

// The active account's uuid when the store holds that account.
std::optional<std::string> active_account_uuid(App& state);
// The active account's game token, renewed first when it is about to end.
asio::awaitable<std::string> require_signed_in_for_skins(App& state, const AppHandle& app);

asio::awaitable<skins::SkinLibrary> skin_library(App& state, const AppHandle& app);
asio::awaitable<skins::LibrarySkin> skin_add(App& state, const AppHandle& app, std::string path, std::string name,
                                             std::string variant);
asio::awaitable<void> skin_remove(App& state, const AppHandle& app, std::string id);
asio::awaitable<std::string> skin_image(App& state, const AppHandle& app, std::string kind, std::string id);
asio::awaitable<skins::LibraryCape> cape_save(App& state, const AppHandle& app, std::string data_url,
                                              std::string name, std::optional<std::uint32_t> frame_ms);
asio::awaitable<void> cape_remove(App& state, const AppHandle& app, std::string id);
asio::awaitable<void> cape_set_active(App& state, const AppHandle& app, std::optional<std::string> id);

asio::awaitable<skins::Profile> skin_profile(App& state, const AppHandle& app);
asio::awaitable<skins::Profile> skin_use(App& state, const AppHandle& app, std::string id, std::string variant);
asio::awaitable<skins::Profile> skin_reset(App& state, const AppHandle& app);
asio::awaitable<skins::Profile> skin_set_variant(App& state, const AppHandle& app, std::string variant);
asio::awaitable<skins::Profile> official_cape(App& state, const AppHandle& app, std::optional<std::string> cape_id);
asio::awaitable<std::string> image_data_url(const AppHandle& app, std::string path);

}  // namespace tw::app
