#pragma once
// The environment step: the game's environment, the in-game link's
// variables and those that put the game on the high-performance GPU.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "launch/state.hpp"

namespace tw::launch {

struct Launcher;

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The variables that run `java` (else the Java the instance's description
// names) on the high-performance GPU when the player marked it fast; none
// when the description cannot be read. Read on `pool`.
asio::awaitable<EnvVars> gpu_offload_env(std::filesystem::path dir, std::optional<std::filesystem::path> java,
                                         asio::thread_pool& pool);

// Reads the folder, the Java and the link; adds the game's environment: the
// link's variables, then the GPU's.
struct EnvironmentStep {
  std::string_view name() const noexcept { return "environment"; }
  asio::awaitable<Environment> run(const Launcher& l, const InstanceRecord& instance, const JavaChoice& java,
                                   const GameLink& link) const;
};

}  // namespace tw::launch
