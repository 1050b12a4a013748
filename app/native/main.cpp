#include "app/process_start.hpp"
#include "files/zip_reader.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  tw::app::mark_process_start();
  // Before any thread starts: setenv is not safe beside other threads.
  tw::files::settle_local_time_zone();
  return tw::shell::run_app(tw::shell::read_command_line(argc, argv));
}
