#pragma once
// One step of a launch, as `run_launch` (launch/play.hpp) walks it. A launch
// body is one list of `LaunchStep`s walked in order over one `LaunchState`
// (launch/state.hpp): each step reads the hand-offs the steps before it
// gave, adds its own, and takes back what it left outside the launch when a
// later step fails. The launcher's own steps say in their `run` what they
// read and what they add, and their list is checked for it when it is built
// (launch/step_list.hpp). Declarations only: every step includes it.

#include <memory>
#include <string_view>
#include <vector>

// Asio's coroutine type declared by name, its default executor spelled out:
// the definition (<asio/awaitable.hpp>) brings Asio's executor machinery,
// which a unit that runs or defines a step includes itself.
namespace asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace asio

namespace tw::launch {

struct Launcher;
class LaunchState;

class LaunchStep {
 public:
  virtual ~LaunchStep() = default;
  // What the step is, as a reader names it.
  virtual std::string_view name() const noexcept = 0;
  // Reads from `state` what the steps before gave and adds its own part.
  // Throws tw::Error with the launch's error, which ends the launch there;
  // a step that fails leaves nothing of its own behind.
  virtual asio::awaitable<void, asio::any_io_executor> run(const Launcher& l, LaunchState& state) const = 0;
  // Takes back what `run` left outside the launch, when a later step fails;
  // most steps leave nothing there.
  virtual void undo(const Launcher& /*l*/, LaunchState& /*state*/) const noexcept {}
};

using LaunchStepList = std::vector<std::unique_ptr<const LaunchStep>>;

}  // namespace tw::launch
