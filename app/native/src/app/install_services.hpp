#pragma once
// What the core's version installer needs of the running launcher, built in
// one place so creation, loader switches and the launch's automatic repair
// install the same way.

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "version/installer.hpp"

namespace tw::app {

// The app's endpoints, the runtime's blocking pool, the shared HTTP client,
// and Java read from a chosen program or installed from the app's Adoptium
// address.
version::InstallServices install_services(CommandContext ctx);

}  // namespace tw::app
