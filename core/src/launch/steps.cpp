#include "launch/steps.hpp"

#include <utility>

#include "launch/play.hpp"
#include "launch/step.hpp"
#include "launch/step_account.hpp"
#include "launch/step_command.hpp"
#include "launch/step_content.hpp"
#include "launch/step_files.hpp"
#include "launch/step_instance.hpp"
#include "launch/step_java.hpp"
#include "launch/step_link.hpp"
#include "launch/step_start.hpp"

namespace tw::launch {

std::shared_ptr<LaunchSteps> launch_steps(LaunchServices services) {
  auto steps = std::make_shared<LaunchSteps>();
  steps->warm = warm_game_step(&run_launch, *services.clock);
  // The launch body in the order a run takes it.
  LaunchStepList& body = steps->body;
  body.push_back(std::make_unique<InstanceStep>());
  body.push_back(std::make_unique<ContentStep>(services.sync_mods));
  body.push_back(std::make_unique<AccountStep>(services.accounts, services.sign_in));
  body.push_back(std::make_unique<CommandLineStep>(services.prefers_light_theme));
  body.push_back(std::make_unique<ClientLinkStep>(services.open_link));
  body.push_back(std::make_unique<LaunchFilesStep>());
  body.push_back(std::make_unique<JavaStep>(services.install_java));
  body.push_back(std::make_unique<SyncedSettingsStep>());
  body.push_back(std::make_unique<EnvironmentStep>());
  body.push_back(std::make_unique<StartStep>(services.repair));
  steps->services = std::move(services);
  return steps;
}

}  // namespace tw::launch
