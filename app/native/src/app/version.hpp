#pragma once
// The launcher's own identity.

#include <string_view>

namespace tw::app {
inline constexpr std::string_view launcher_version = "1.0.5";
inline constexpr std::string_view product_name = "Tarnwick Client";
}  // namespace tw::app
