#pragma once
// The command-line step: what the game is started with. Its parts run where
// a launch reaches them: before the link, the launcher's own JVM switches
// (with the in-game client, its jar, the FPS boost, the active cape and the
// theme); after the Java, the environment that puts the game on the
// high-performance GPU. The rest of the command line comes from the
// decisions in launch/flow.hpp and launch/prepare.hpp.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/guarded.hpp"
#include "files/settings.hpp"
#include "launch/prepare.hpp"

namespace tw::launch {

// The "-Dtarnwick.theme" value: the setting when the client knows it, else
// "light" when the desktop's applications are light and "dark" otherwise.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light);

using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct CommandLineStep {
  // Whether the desktop's applications are light; asked only when the
  // theme setting leaves it to the desktop.
  std::function<bool()> prefers_light_theme;

  // The switches of `wanted`; with a client jar in it, the active cape (read
  // on `pool`) and the theme from `settings` are added first. Throws the
  // borderless refusal when borderless needs the client and it is not used.
  asio::awaitable<std::vector<std::string>> switches(ClientSwitches wanted, const Guarded<files::Settings>& settings,
                                                     std::filesystem::path data_root, asio::thread_pool& pool) const;
};

// The variables that run `java` (else the Java the instance's description
// names) on the high-performance GPU when the player marked it fast; none
// when the description cannot be read. Read on `pool`.
asio::awaitable<EnvVars> gpu_offload_env(std::filesystem::path dir, std::optional<std::filesystem::path> java,
                                         asio::thread_pool& pool);

}  // namespace tw::launch
