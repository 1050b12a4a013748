#pragma once
// `LaunchState`: what a launch knows so far. The request, then what each
// step of the launch body adds, in their order (launch/steps.cpp): a step
// reads what the steps before it settled and adds its own part.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/step_link.hpp"

namespace tw::launch {

struct LaunchState {
  // The request: the instance, the extra game arguments, the FPS test, and
  // `instant` for the warm game, which starts hidden at low priority.
  std::string id;
  std::vector<std::string> extra_args;
  bool bench = false;
  bool instant = false;

  // The instance step: its folder, its record and the shipped client jar for
  // its version. The content step leaves the record as it wrote it.
  std::filesystem::path dir;
  instance::InstanceMeta meta;
  std::optional<std::filesystem::path> client_jar;
  // The account step: who plays.
  LaunchAccount account;
  // The command-line step: whether the in-game client runs, the effective
  // window mode and the launcher's own JVM switches, and the lines the
  // launch log begins with (what the launch went on without).
  bool client_in_use = false;
  std::string window_mode;
  std::vector<std::string> switches;
  std::vector<std::string> log_notes;
  // The link step: the in-game link until the start takes charge of it.
  std::optional<OpenedLink> link;
  // The launch-files step: the markers file of this run.
  std::filesystem::path markers;
  // The Java step: the Java to run instead of the description's own.
  std::optional<std::filesystem::path> java;
  // The game's environment: the link's variables, then the GPU's.
  std::vector<std::pair<std::string, std::string>> env;
};

}  // namespace tw::launch
