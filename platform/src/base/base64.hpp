#pragma once
// Base64 of RFC 4648 in the two forms the launcher uses: the standard
// alphabet with "=" fill (data URLs, texture payloads) and the URL-safe
// alphabet without fill (sign-in tokens). The decoder is strict: one text
// decodes to one byte string and every other text is refused, so what a
// check saw is what gets stored.

#include <string>
#include <string_view>

namespace tw::base64 {

// Standard alphabet ("+", "/"), filled with "=" to a multiple of four.
std::string encode(std::string_view bytes);

// URL-safe alphabet ("-", "_"), no fill.
std::string encode_url(std::string_view bytes);

// Decodes standard Base64 with its "=" fill. Refused, with a `tw::Error`
// naming the fault: a length that is not a multiple of four, a character
// outside the alphabet (line breaks and spaces included), fill anywhere but
// at the end or more than two of it, and bits of the last character that
// no byte uses set to one.
std::string decode(std::string_view text);

}  // namespace tw::base64
