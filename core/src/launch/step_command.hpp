#pragma once
// The command-line steps: what the game is started with. Before the link,
// the refusals of a launch that cannot work, options.txt's window mode and
// the launcher's own JVM switches (with the in-game client, its jar, the
// FPS boost, the active cape and the theme); after the Java, the
// environment that puts the game on the high-performance GPU. The rest of
// the command line comes from the decisions in launch/flow.hpp and
// launch/prepare.hpp.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/guarded.hpp"
#include "files/settings.hpp"
#include "launch/prepare.hpp"
#include "launch/step.hpp"

namespace tw::launch {

// The "-Dtarnwick.theme" value: the setting when the client knows it, else
// "light" when the desktop's applications are light and "dark" otherwise.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light);

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Needs the record, the client jar and the request; adds whether the client
// runs, the window mode (written into options.txt) and the switches. Throws
// the refusal of a launch that needs the client without it.
struct CommandLineStep final : LaunchStep {
  explicit CommandLineStep(std::function<bool()> prefers_light = {})
      : prefers_light_theme(std::move(prefers_light)) {}

  // Whether the desktop's applications are light; asked only when the
  // theme setting leaves it to the desktop.
  std::function<bool()> prefers_light_theme;

  std::string_view name() const noexcept override { return "command line"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;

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

// Needs the folder and the Java; adds the GPU's variables to the game's
// environment.
struct EnvironmentStep final : LaunchStep {
  std::string_view name() const noexcept override { return "environment"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;
};

}  // namespace tw::launch
