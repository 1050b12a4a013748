#pragma once
// A launch as one list of steps, in the order a run takes them: the
// instance's record, the content sync, the account, the switches, the
// client link, the launch files, the Java, the synced settings, the
// environment and the start, which builds the command line, starts the game
// and hands it to its watcher; around them the warm game, asked before a
// launch and after the last game ends. Each step is a small type of its own
// launch/step_<name>.hpp whose `run` names the hand-offs it reads and adds
// (launch/state.hpp), holding the one service it takes from outside the
// launch (launch/services.hpp); the list is built and its hand-offs checked
// in launch/steps.cpp (launch/step_list.hpp). The application builds the
// steps once over its services; a `Launcher` holds them through a pointer.

#include <memory>

namespace tw::launch {

struct LaunchServices;
struct LaunchSteps;

// The launcher's own steps, each built with its part of `services`, and its
// warm game timed by their clock.
std::shared_ptr<LaunchSteps> launch_steps(LaunchServices services);

}  // namespace tw::launch
