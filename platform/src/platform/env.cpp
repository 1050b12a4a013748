#include "platform/env.hpp"

#include <cstdlib>

namespace tw::platform {

std::optional<std::string> env_var(const char* name) {
  // Copied at once: the pointer is only good until the environment changes.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tw::platform
