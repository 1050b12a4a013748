#include <cstdio>

int main() {
  std::fputs("tarnwick-launcher: the window is not built yet\n", stderr);
  return 0;
}
