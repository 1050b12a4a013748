#pragma once
// The instance commands of the page: the list and view, creation, repair,
// copies and deletion, screenshots of every instance, the game and loader
// version pickers, and the settings of one instance. The work itself lives
// in the core's instance, builder and content modules.

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "modrinth/install.hpp"

namespace tw::app {

void register_instance_commands(CommandTable& table);

// The instance builder behind the catalogue's modpack install: a new
// instance from the downloaded pack file, built as the new-instance dialog
// builds one (the running launcher plugs it in as `Services::build_pack`).
asio::awaitable<modrinth::ModpackInstalled> build_pack_instance(App& state, AppHandle app, modrinth::PackBuild build);

}  // namespace tw::app
