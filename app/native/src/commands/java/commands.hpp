#pragma once
// The Java runtime commands of the page: the list of runtimes in the data
// directory and the download of one, which answers with a job id. The work
// itself lives in the core's java module.

#include "app/command.hpp"

namespace tw::app {

void register_java_commands(CommandTable& table);

}  // namespace tw::app
