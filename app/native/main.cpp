#include "app/process_start.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  tw::app::mark_process_start();
  return tw::shell::run_app(tw::shell::read_command_line(argc, argv));
}
