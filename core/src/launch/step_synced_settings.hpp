#pragma once
// The synced-settings step: after the Java, the settings the instance's
// record marks as synced copied into the instance. Its decision is in
// launch/flow.hpp.

#include <string_view>

#include <asio/awaitable.hpp>

#include "launch/state.hpp"

namespace tw::launch {

struct Launcher;

// Reads the folder and the record's synced keys; adds nothing to the
// launch. A copy that fails is only a warning.
struct SyncedSettingsStep {
  std::string_view name() const noexcept { return "synced settings"; }
  asio::awaitable<void> run(const Launcher& l, const InstanceRecord& instance) const;
};

}  // namespace tw::launch
