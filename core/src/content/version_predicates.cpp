/*
 * Parses version texts into numeric parts plus pre-release text, and builds both ordering and
 * requirement matching on that. A requirement list is tried string by string, each string term by
 * term, and a term either goes through `compare_versions` or, when it holds a wildcard, is matched
 * piece by piece as text. Nothing here reports an error: unreadable numbers become 0 and the
 * comparison goes on.
 */
#include "content/version_predicates.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"

namespace tw::content {

namespace {

// " 20 " gives 20, while "1a", an empty piece and a number past the u64 maximum all give 0.
std::uint64_t piece_value(std::string_view piece) {
  piece = text::trim(piece);
  if (piece.empty()) return 0;
  for (char c : piece)
    if (c < '0' || c > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;  // too large
  return value;
}

// Splits at any of `separators`, keeping empty pieces.
std::vector<std::string_view> split_keep_empty(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find_first_of(separators, start);
    if (at == std::string_view::npos) {
      // The last piece is added even when empty, so there is at least one: "" gives one empty
      // piece and "1." gives "1" and "". `term_matches` relies on this when it reads `parts[0]`
      // unchecked.
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Makes 1.2 and 1.2.0 equal, since the shorter version is filled up with zeros.
std::uint64_t part_or_zero(const ParsedVersion& v, std::size_t i) { return i < v.parts.size() ? v.parts[i] : 0; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Numbers of any length, by value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For a text of zeros only, the search finds nothing and `min` cuts the whole text, so "0" and
  // "000" both become empty and compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, and at equal length byte order is
  // numeric order; no conversion means no overflow.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Empty pieces are dropped, so "beta..2" compares as "beta.2".
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split_keep_empty(text, "."))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

// For "beta.2" against "beta.10", "beta" ties and 2 is below 10 by number, where byte order would
// say the opposite. "beta" against "beta.2" runs out of pairs, and the shorter list is less.
std::strong_ordering compare_prereleases(std::string_view a, std::string_view b) {
  const auto ia = identifiers(a);
  const auto ib = identifiers(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    const bool na = all_digits(ia[i]);
    const bool nb = all_digits(ib[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb) {
      order = compare_numeric(ia[i], ib[i]);
    } else if (na != nb) {
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = ia[i].compare(ib[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return ia.size() <=> ib.size();
}

bool is_wildcard_piece(std::string_view piece) { return piece == "x" || piece == "X" || piece == "*"; }

// "1.20.x" matches "1.20.1" and also "1.20", because a wildcard is skipped before the length is
// checked. Version pieces beyond the pattern are ignored, so "1.x" matches "1.20.1"; "1.2.x" does
// not, as "20" differs from "2".
bool wildcard_matches(std::string_view version, std::string_view pattern) {
  const auto have = split_keep_empty(version, ".-+");
  const auto want = split_keep_empty(pattern, ".");
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (is_wildcard_piece(want[i])) continue;
    if (i >= have.size() || have[i] != want[i]) return false;
  }
  return true;
}

// The two-character operators must be tested before '<' and '>', or the '=' would be left in the
// version text. Wildcards count only in a bare or '=' term; after any other operator an "x" piece
// reads as 0.
bool term_matches(std::string_view version, std::string_view term) {
  term = text::trim(term);
  if (term == "*") return true;
  const auto compare = [&](std::string_view rest) { return compare_versions(version, rest); };
  if (term.starts_with(">=")) return compare(term.substr(2)) >= 0;
  if (term.starts_with("<=")) return compare(term.substr(2)) <= 0;
  if (term.starts_with('<')) return compare(term.substr(1)) < 0;
  if (term.starts_with('>')) return compare(term.substr(1)) > 0;
  // Both need at least the given version and the same first part; '~' also fixes the second.
  // "^1.2.3" takes 1.9.0 but not 2.0.0, and "~1.2.3" takes 1.2.9 but not 1.3.0.
  if (term.starts_with('^') || term.starts_with('~')) {
    const std::string_view rest = term.substr(1);
    if (compare(rest) < 0) return false;
    const ParsedVersion have = parse_version(version);
    const ParsedVersion want = parse_version(rest);
    if (have.parts[0] != want.parts[0]) return false;
    return term[0] == '^' || part_or_zero(have, 1) == part_or_zero(want, 1);
  }
  if (term.starts_with('=')) term.remove_prefix(1);
  if (term.find_first_of("xX*") != std::string_view::npos) return wildcard_matches(version, term);
  return compare(term) == 0;
}

bool requirement_matches(std::string_view version, std::string_view requirement) {
  for (std::string_view term : text::split_white_space(requirement))
    if (!term_matches(version, term)) return false;
  return true;
}

}  // namespace

ParsedVersion parse_version(std::string_view text) {
  ParsedVersion out;
  // Build metadata goes first so that a '-' inside it marks no pre-release: "1.0+a-b" is a
  // release. "1.2.0-beta.3+x" gives the parts 1, 2, 0 and the text "beta.3".
  text = text.substr(0, text.find('+'));
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    out.prerelease = true;
    out.prerelease_text = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  for (std::string_view piece : split_keep_empty(text, ".")) out.parts.push_back(piece_value(piece));
  return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const ParsedVersion pa = parse_version(a);
  const ParsedVersion pb = parse_version(b);
  const std::size_t n = std::max(pa.parts.size(), pb.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto order = part_or_zero(pa, i) <=> part_or_zero(pb, i);
    if (order != 0) return order;
  }
  // Reached only with equal parts, so 1.1-beta still ranks above 1.0.
  if (pa.prerelease != pb.prerelease) return pa.prerelease ? std::strong_ordering::less : std::strong_ordering::greater;
  if (pa.prerelease) return compare_prereleases(pa.prerelease_text, pb.prerelease_text);
  return std::strong_ordering::equal;
}

// With {"<1", ">=2 <3"} and version 2.5, the first string fails, both terms of the second hold,
// and the result is true.
bool version_predicates_match(std::string_view version, const std::vector<std::string>& requirements) {
  for (const std::string& requirement : requirements)
    if (requirement_matches(version, requirement)) return true;
  return false;
}

}  // namespace tw::content
