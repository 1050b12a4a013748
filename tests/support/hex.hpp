#pragma once
// Bytes as lower-case hex, for scripts of the fake Java and digests in tests.

#include <string>
#include <string_view>

namespace tw::test {

inline std::string to_hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace tw::test
