#include "launch/steps.hpp"

#include <utility>

#include "launch/play.hpp"
#include "launch/step_account.hpp"
#include "launch/step_content.hpp"
#include "launch/step_environment.hpp"
#include "launch/step_instance.hpp"
#include "launch/step_java.hpp"
#include "launch/step_launch_files.hpp"
#include "launch/step_link.hpp"
#include "launch/step_list.hpp"
#include "launch/step_start.hpp"
#include "launch/step_switches.hpp"
#include "launch/step_synced_settings.hpp"

namespace tw::launch {

std::shared_ptr<LaunchSteps> launch_steps(LaunchServices services) {
  auto steps = std::make_shared<LaunchSteps>();
  steps->warm = warm_game_step(&run_launch, *services.clock);
  // The launch body in the order a run takes it. `step_list` does not
  // compile when a step reads a hand-off that no step before it adds.
  steps->body = step_list(InstanceStep{},
                          ContentStep{services.sync_mods},
                          AccountStep{services.accounts, services.sign_in},
                          SwitchesStep{services.prefers_light_theme},
                          ClientLinkStep{services.open_link},
                          LaunchFilesStep{},
                          JavaStep{services.install_java},
                          SyncedSettingsStep{},
                          EnvironmentStep{},
                          StartStep{services.repair});
  steps->services = std::move(services);
  return steps;
}

}  // namespace tw::launch
