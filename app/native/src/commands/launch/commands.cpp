#include "commands/launch/commands.hpp"

#include "app/dispatch.hpp"
#include "commands/launch/play_commands.hpp"

namespace tw::app {

void register_launch_commands(CommandTable& table) {
  table.add({
      async_command<&launch_instance>("launch_instance", {"id"}),
      async_command<&play_into>("play_into", {"id", "server", "world"}),
      async_command<&disable_mod_and_retry>("disable_mod_and_retry", {"id", "file"}),
      async_command<&run_fps_bench>("run_fps_bench", {"id"}),
      async_command<&stop_instance>("stop_instance", {"id"}),
      async_command<&game_log>("game_log", {"id"}),
      async_command<&instant_warm>("instant_warm", {}),
      async_command<&instant_cool>("instant_cool", {}),
  });
}

}  // namespace tw::app
