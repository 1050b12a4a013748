/*
 * Splits an expression into alternatives and terms and tests them against the game version, using
 * pure functions without shared state. `version_matches` stops at the first alternative that
 * holds, and `alternative_matches` at the first term that fails. In `term_holds` the ordering
 * operators compare lists of numbers, while "=", "~", "^" and a bare version compare text. A term
 * with an unknown operator counts as holding.
 */
#include "content/game_versions.hpp"

#include <charconv>
#include <compare>
#include <cstdint>
#include <vector>

#include "base/text.hpp"

namespace tw::content {

namespace {

// "1.20.4" gives 1, 20, 4. A piece that is empty, not wholly digits or too big for 32 bits becomes
// 0 but keeps its place, so "1.21-rc1" gives 1, 21, 0.
std::vector<std::uint32_t> numeric_pieces(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = version.find_first_of(".-+", start);
    const std::string_view piece = version.substr(start, at == std::string_view::npos ? at : at - start);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars would take a leading run of digits; the whole piece must be digits.
    out.push_back(!piece.empty() && ec == std::errc() && end == piece.data() + piece.size() ? value : 0);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Missing pieces count as 0: "1.20" equals "1.20.0" and is below "1.20.1". Comparing numbers puts
// 1.9 below 1.20, which text order would not.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto pa = numeric_pieces(a);
  const auto pb = numeric_pieces(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint32_t x = i < pa.size() ? pa[i] : 0;
    const std::uint32_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

bool term_holds(std::string_view term, std::string_view game) {
  const std::size_t digit = term.find_first_of("0123456789");
  if (digit == std::string_view::npos) return true;
  const std::string_view op = term.substr(0, digit);
  // Trailing wildcards are cut next, so "1.20.x" goes on as "1.20".
  std::string_view version = term.substr(digit);
  while (version.ends_with(".x")) version.remove_suffix(2);
  while (version.ends_with(".*")) version.remove_suffix(2);

  if (op.size() == 1) {
    switch (op[0]) {
      case '=':
        break;
      case '<':
        return compare_numeric(game, version) < 0;
      case '>':
        return compare_numeric(game, version) > 0;
      case '~':
      case '^': {
        // The last piece is dropped and the rest must begin the game version: "~1.20.1" leaves
        // "1.20", which 1.20.4 starts with. Without a dot, `npos` keeps the whole version.
        const std::size_t dot = version.rfind('.');
        return game.starts_with(version.substr(0, dot));
      }
      default:
        return true;
    }
  } else if (op == ">=") {
    return compare_numeric(game, version) >= 0;
  } else if (op == "<=") {
    return compare_numeric(game, version) <= 0;
  } else if (!op.empty()) {
    return true;
  }
  // The dot keeps "1.2" from matching 1.20, while 1.2 and 1.2.5 do match.
  return game == version || (game.starts_with(version) && game.substr(version.size()).starts_with('.'));
}

bool alternative_matches(std::string_view alternative, std::string_view game) {
  for (std::string_view term : text::split_white_space(alternative))
    if (!term_holds(term, game)) return false;
  return true;
}

}  // namespace

bool version_matches(std::string_view expression, std::string_view game_version) {
  expression = text::trim(expression);
  if (expression.empty() || expression == "*") return true;
  constexpr std::string_view kOr = " or ";
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = expression.find(kOr, start);
    const std::string_view alternative =
        expression.substr(start, at == std::string_view::npos ? at : at - start);
    if (alternative_matches(alternative, game_version)) return true;
    if (at == std::string_view::npos) return false;
    start = at + kOr.size();
  }
}

}  // namespace tw::content
