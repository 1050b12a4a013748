#include <cstdio>

#include "lib/process_start.hpp"

int main() {
  tw::lib::mark_process_start();
  std::fputs("tarnwick-launcher: the window is not built yet\n", stderr);
  return 0;
}
