#include "record/number_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tw::record {
namespace {

struct Digits {
  bool negative = false;
  std::string digits;  // shortest round-trip digits, no leading zeros
  int point = 0;       // value = 0.<digits> * 10^point
};

// Shortest round-trip digits of the value in its own width: a float's
// digits are those that read back as that float, not as the double.
template <class F>
Digits shortest(F v) {
  Digits d;
  d.negative = std::signbit(v);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = std::stoi(std::string(s.substr(e + 1)));
  for (char c : mant)
    if (c != '.') d.digits += c;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exp + 1;
  return d;
}

// Plain digits up to `max_point` places before the point and down to
// `min_point` after it, an exponent beyond: 16 and -5 for doubles, 13 and -6
// for floats.
template <class F>
std::string format_json(F v, int max_point, int min_point) {
  if (!std::isfinite(v)) return "null";
  std::string out;
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Digits d = shortest(v);
  if (d.negative) out += '-';
  int length = static_cast<int>(d.digits.size());
  int kk = d.point;        // digits before the decimal point
  int k = kk - length;     // value = digits * 10^k
  if (0 <= k && kk <= max_point) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_point) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (min_point < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else if (length == 1) {
    out += d.digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += d.digits[0];
    out += '.';
    out += d.digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64_json(double v) { return format_json(v, 16, -5); }

std::string format_f32_json(float v) { return format_json(v, 13, -6); }

std::string format_f64_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Digits d = shortest(v);
  std::string out;
  if (d.negative) out += '-';
  int length = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace tw::record
