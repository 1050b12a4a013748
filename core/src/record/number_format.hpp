#pragma once
// The two ways the launcher writes a double (and a float, in the first way): the JSON form of written records
// (shortest round-trip digits; exponent only for very large or small values;
// ".0" on whole values) and the plain form used inside messages.

#include <string>

namespace tw::record {

// JSON form: 60 -> "60.0", 0.1 -> "0.1", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7".
// Non-finite values have no JSON form and are written as "null".
std::string format_f64_json(double v);

// The same layout for a 32-bit float, with the float's own shortest digits:
// 15.9f -> "15.9" (as a double it would read 15.899999618530273).
std::string format_f32_json(float v);

// Plain decimal form for messages, never with an exponent, always with a
// decimal point: 1 -> "1.0", 1e20 -> "100000000000000000000.0".
std::string format_f64_plain(double v);

}  // namespace tw::record
