#pragma once
// This process's own figures from /proc/self/status, for the memory
// benchmarks.

#include <cstdlib>
#include <fstream>
#include <string>

namespace tw::bench {

// kB of the named line ("VmHWM:", "VmRSS:"), or -1 when it is missing.
inline long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(key) + 1);
  }
  return -1;
}

}  // namespace tw::bench
