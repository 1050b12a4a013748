#pragma once
// The process environment, read one variable at a time. Callers decide what
// an empty value means; nothing here interprets values.

#include <optional>
#include <string>

namespace tw::platform {

// The value of `name`, or nullopt when it is unset. An empty value is
// returned as an empty string.
std::optional<std::string> env_var(const char* name);

}  // namespace tw::platform
