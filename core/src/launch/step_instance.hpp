#pragma once
// The instance step, the first of a launch: the instance's record read from
// its folder, and the shipped in-game client jar for its version.

#include <string_view>
#include <tuple>

#include <asio/awaitable.hpp>

#include "launch/state.hpp"

namespace tw::launch {

struct Launcher;

// Reads the request's instance id; adds its folder and record, and the
// client jar for its version.
struct InstanceStep {
  std::string_view name() const noexcept { return "instance"; }
  asio::awaitable<std::tuple<InstanceRecord, ShippedClientJar>> run(const Launcher& l,
                                                                    const LaunchRequest& request) const;
};

}  // namespace tw::launch
