#pragma once
// The address of the product's online service (friends, shares and the
// look-ups made for them): built in, or overridden by TARNWICK_ONLINE.
// Request addresses are this base followed directly by a path beginning
// with "/".

#include <string>
#include <string_view>

namespace tw::http {

// HTTPS, no trailing slash.
inline constexpr std::string_view kOnlineBaseUrl = "https://online.tarnwick.net";

// TARNWICK_ONLINE when it is set, valid UTF-8 and not empty, unchanged (a
// trailing "/" stays); else kOnlineBaseUrl. Read again on every call.
std::string online_base_url();

}  // namespace tw::http
