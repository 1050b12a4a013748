#pragma once
// The launch-files step: the instance's own files readied for a start
// before the Java (the warm game's control file or the FPS test's result
// file gone, `logs` made, the previous markers file removed). Its decisions
// are in launch/flow.hpp.

#include <string_view>

#include <asio/awaitable.hpp>

#include "launch/state.hpp"

namespace tw::launch {

struct Launcher;

// Reads the request and the folder; adds this run's markers file.
struct LaunchFilesStep {
  std::string_view name() const noexcept { return "launch files"; }
  asio::awaitable<Markers> run(const Launcher& l, const LaunchRequest& request, const InstanceRecord& instance) const;
};

}  // namespace tw::launch
