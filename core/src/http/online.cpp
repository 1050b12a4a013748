/*
 * Copies the built-in address only when the environment's value is missing, empty or not valid
 * UTF-8.
 */
#include "http/online.hpp"

#include <utility>

#include "base/text.hpp"
#include "platform/env.hpp"

namespace tw::http {

std::string online_base_url() {
  if (auto value = platform::env_var("TARNWICK_ONLINE"); value && !value->empty() && text::is_valid_utf8(*value)) {
    return std::move(*value);
  }
  return std::string(kOnlineBaseUrl);
}

}  // namespace tw::http
