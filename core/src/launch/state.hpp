#pragma once
// What the steps of a launch hand on, one small type per hand-off, and
// `LaunchState`, which carries them through one run. Each hand-off but the
// request is added by one step; a step's `run` names the ones it reads
// (`const T&`), the ones it changes (`T&`) and, as its result, the ones it
// adds, and the launcher's list is checked for that order when it is built
// (launch/step_list.hpp).

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/opened_link.hpp"

namespace tw::launch {

// The request, before the first step: the instance, the extra game
// arguments, the FPS test, and `instant` for the warm game, which starts
// hidden at low priority.
struct LaunchRequest {
  std::string id;
  std::vector<std::string> extra_args;
  bool bench = false;
  bool instant = false;
};

// The instance step's: the instance's folder and record. The content step
// leaves the record as it wrote it.
struct InstanceRecord {
  std::filesystem::path dir;
  instance::InstanceMeta meta;
};

// The instance step's: the shipped in-game client jar for the instance's
// version; none when there is none for it.
struct ShippedClientJar {
  std::optional<std::filesystem::path> path;
};

// The account step's: who plays is a `LaunchAccount` (launch/command.hpp).

// The switches step's: the client jar the game runs with; none when the
// in-game client is not used.
struct ClientInUse {
  std::optional<std::filesystem::path> jar;
};

// The switches step's: the launcher's own JVM switches.
struct Switches {
  std::vector<std::string> args;
};

// The switches step's: the lines the launch log begins with (what the launch
// went on without).
struct LogNotes {
  std::vector<std::string> lines;
};

// The link step's: the in-game link until the start takes charge of it;
// none for a game without the client.
struct GameLink {
  std::optional<OpenedLink> opened;
};

// The launch-files step's: the markers file of this run.
struct Markers {
  std::filesystem::path path;
};

// The Java step's: the Java to run instead of the description's own; none
// for the description's.
struct JavaChoice {
  std::optional<std::filesystem::path> path;
};

// The environment step's: the game's environment, the link's variables,
// then the GPU's.
struct Environment {
  std::vector<std::pair<std::string, std::string>> vars;
};

// The hand-offs of one launch, each as its step left it. A step reads and
// adds only through `get` and `add`; the launcher's own steps reach them
// only through what their `run` names.
class LaunchState {
 public:
  explicit LaunchState(LaunchRequest request) { get<LaunchRequest>() = std::move(request); }

  template <class T>
  T& get() noexcept {
    return std::get<T>(hand_offs_);
  }
  template <class T>
  void add(T hand_off) {
    get<T>() = std::move(hand_off);
  }

 private:
  std::tuple<LaunchRequest, InstanceRecord, ShippedClientJar, LaunchAccount, ClientInUse, Switches, LogNotes,
             GameLink, Markers, JavaChoice, Environment>
      hand_offs_;
};

}  // namespace tw::launch
