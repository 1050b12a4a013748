#pragma once
// One step of a launch, and the steps a launcher holds. A launch body is one
// list of `LaunchStep`s that `run_launch` (launch/play.hpp) walks in order
// over one `LaunchState`: each step reads what the steps before it settled,
// adds its own part, and takes back what it left outside the launch when a
// later step fails. The list is built once by `launch_steps`
// (launch/steps.cpp) over the application's `LaunchServices`.

#include <memory>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "launch/services.hpp"
#include "launch/step_warm.hpp"

namespace tw::launch {

struct Launcher;
struct LaunchState;

class LaunchStep {
 public:
  virtual ~LaunchStep() = default;
  // What the step is, as a reader names it.
  virtual std::string_view name() const noexcept = 0;
  // Reads from `state` what the steps before settled and adds its own part.
  // Throws tw::Error with the launch's error, which ends the launch there;
  // a step that fails leaves nothing of its own behind.
  virtual asio::awaitable<void> run(const Launcher& l, LaunchState& state) const = 0;
  // Takes back what `run` left outside the launch, when a later step fails;
  // most steps leave nothing there.
  virtual void undo(const Launcher& /*l*/, LaunchState& /*state*/) const noexcept {}
};

using LaunchStepList = std::vector<std::unique_ptr<const LaunchStep>>;

struct LaunchSteps {
  // What the steps were built with.
  LaunchServices services;
  // The warm game, asked before a launch (`start_launch`) and after the last
  // game ends (the watcher): launch/step_warm.hpp.
  WarmStep warm;
  // The launch body in its order.
  LaunchStepList body;
};

}  // namespace tw::launch
