#pragma once
// The steps that ready the instance's own files for a start: the launch
// files before the Java (the warm game's control file or the FPS test's
// result file gone, `logs` made, the previous markers file removed), and
// after it the synced settings copied into the instance. Their decisions
// are in launch/flow.hpp.

#include <string_view>

#include "launch/step.hpp"

namespace tw::launch {

// Needs the folder and the request; adds this run's markers file.
struct LaunchFilesStep final : LaunchStep {
  std::string_view name() const noexcept override { return "launch files"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;
};

// Needs the folder and the record's synced keys; adds nothing to the
// launch. A copy that fails is only a warning.
struct SyncedSettingsStep final : LaunchStep {
  std::string_view name() const noexcept override { return "synced settings"; }
  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override;
};

}  // namespace tw::launch
