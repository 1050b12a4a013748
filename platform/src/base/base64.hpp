#pragma once
// Standard Base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", the last group padded
// with "="), as data URLs carry it.

#include <string>
#include <string_view>

namespace tw::base64 {

std::string encode(std::string_view bytes);

}  // namespace tw::base64
