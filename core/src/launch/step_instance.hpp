#pragma once
// The instance step, the first of a launch: the instance's record read from
// its folder, and the shipped in-game client jar for its version.

#include <string_view>

#include "launch/step.hpp"

namespace tw::launch {

// Needs the request's instance id; adds its folder, record and client jar.
struct InstanceStep final : LaunchStep {
  std::string_view name() const noexcept override { return "instance"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;
};

}  // namespace tw::launch
