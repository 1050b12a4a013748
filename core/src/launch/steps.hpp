#pragma once
// A launch as named steps, in the order a run takes them (`run_launch`,
// launch/play.cpp): the warm game decided before it (`start_launch`), content
// sync, account, command line, client link, Java, start, and the watch the
// start hands the game to, which asks for a warm-up again. Each step is a small
// unit in its own file here, holding the one part it takes from outside the
// launch; the application builds them once over its services.

#include "launch/step_account.hpp"
#include "launch/step_command.hpp"
#include "launch/step_content.hpp"
#include "launch/step_java.hpp"
#include "launch/step_link.hpp"
#include "launch/step_start.hpp"
#include "launch/step_warm.hpp"

namespace tw::launch {

struct LaunchSteps {
  WarmStep warm;                 // the warm game before and after: launch/step_warm.hpp
  ContentSync content;           // the in-game client's mods: launch/step_content.hpp
  AccountStep account;           // who plays: launch/step_account.hpp
  CommandLineStep command_line;  // the switches and the environment: launch/step_command.hpp
  ClientLinkStep link;           // the in-game link: launch/step_link.hpp
  JavaStep java;                 // the Java to run: launch/step_java.hpp
  StartStep start;               // Java started, then watched: launch/step_start.hpp
};

}  // namespace tw::launch
