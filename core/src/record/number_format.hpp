#pragma once
// The two ways the launcher writes a double: the JSON form of written records
// (shortest round-trip digits; exponent only for very large or small values;
// ".0" on whole values) and the plain form used inside messages.

#include <string>

namespace tw::record {

// JSON form: 60 -> "60.0", 0.1 -> "0.1", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7".
// Non-finite values have no JSON form and are written as "null".
std::string format_f64_json(double v);

// Plain decimal form for messages, never with an exponent, always with a
// decimal point: 1 -> "1.0", 1e20 -> "100000000000000000000.0".
std::string format_f64_plain(double v);

}  // namespace tw::record
