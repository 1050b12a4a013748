/*
 * Turns a version's documents into decisions for one machine, through small functions that share
 * no state. rules_allow is the gate: it asks os_applies and features_apply about a rule's
 * conditions, and flatten_arguments calls it for each ruled argument. library_key and maven_path
 * cut the same colon-separated names with split. Unusable text gives an empty optional from the
 * SHA-1 and Java version readers, but a thrown Error from maven_path.
 */
#include "version/rules.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace tw::version {

namespace {

bool os_applies(const OsRule& os, const PlatformProfile& profile) {
  if (os.name && *os.name != profile.os_name) return false;
  if (os.arch && std::find(profile.archs.begin(), profile.archs.end(), *os.arch) ==
                     profile.archs.end()) {
    return false;
  }
  return true;
}

// Each named feature must equal what the launcher has, so an unknown feature required to be false
// is met and one required to be true is not.
bool features_apply(const std::map<std::string, bool>& features, bool has_custom_resolution) {
  for (const auto& [name, value] : features) {
    // Every other feature is one the launcher never has.
    const bool have = name == "has_custom_resolution" ? has_custom_resolution : false;
    if (value != have) return false;
  }
  return true;
}

// Keeps empty pieces and always returns at least one: "a::b" gives "a", "", "b", and an empty text
// gives one empty piece, so callers may read parts[0] unchecked. The views point into the caller's
// text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint32_t> decimal_u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow: "4294967296" ends here with an error code and gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kFirstRunOptions =
    "onboardAccessibility:false\n"
    "tutorialStep:none\n"
    "skipMultiplayerWarning:true\n"
    "joinedFirstServer:true\n";

}  // namespace

bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution,
                 const PlatformProfile& profile) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (rule.os && !os_applies(*rule.os, profile)) continue;
    if (rule.features && !features_apply(*rule.features, has_custom_resolution)) continue;
    // Overwritten rather than returned, so later rules win. With "allow" for all followed by
    // "disallow" for "osx", Linux skips the second rule and stays allowed; in the reverse order a
    // final "allow" for all would admit every system.
    allowed = rule.action == "allow";
  }
  return allowed;
}

std::vector<std::string> flatten_arguments(const std::vector<Argument>& arguments,
                                           bool has_custom_resolution,
                                           const PlatformProfile& profile) {
  std::vector<std::string> out;
  for (const Argument& arg : arguments) {
    if (const auto* plain = std::get_if<std::string>(&arg.form)) {
      out.push_back(*plain);
      continue;
    }
    const Ruled& ruled = std::get<Ruled>(arg.form);
    if (!rules_allow(ruled.rules, has_custom_resolution, profile)) continue;
    if (const auto* one = std::get_if<std::string>(&ruled.value.form))
      out.push_back(*one);
    else
      for (const auto& text : std::get<std::vector<std::string>>(ruled.value.form))
        out.push_back(text);
  }
  return out;
}

std::string library_key(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('@'));
  const auto parts = split(base, ':');
  // Drops parts[2], the version, but keeps the classifier: "g:a:1:natives-linux" becomes
  // "g:a:natives-linux", so a natives jar does not displace the main jar "g:a".
  if (parts.size() == 4) return fmt::format("{}:{}:{}", parts[0], parts[1], parts[3]);
  if (parts.size() == 1) return std::string(base);
  return fmt::format("{}:{}", parts[0], parts[1]);
}

std::string maven_path(std::string_view coordinate) {
  const auto at = coordinate.find('@');
  const std::string_view base = coordinate.substr(0, at);
  const std::string_view ext = at == std::string_view::npos ? "jar" : coordinate.substr(at + 1);
  const auto parts = split(base, ':');
  std::string file;
  if (parts.size() == 3)
    file = fmt::format("{}-{}.{}", parts[1], parts[2], ext);
  else if (parts.size() == 4)
    file = fmt::format("{}-{}-{}.{}", parts[1], parts[2], parts[3], ext);
  else
    throw Error(fmt::format("bad maven coordinate: {}", base));
  // Only the group's dots become folders; those in the version stay. "org.ow2.asm:asm:9.6" gives
  // "org/ow2/asm/asm/9.6/asm-9.6.jar".
  std::string group(parts[0]);
  std::replace(group.begin(), group.end(), '.', '/');
  return fmt::format("{}/{}/{}/{}", group, parts[1], parts[2], file);
}

std::optional<std::string> parse_sha1_hex(std::string_view input) {
  const std::string text = text::lossy_utf8(input);
  std::size_t pos = 0, start = std::string::npos, end = text.size();
  while (pos < text.size()) {
    const std::size_t here = pos;
    const bool space = text::is_white_space(text::decode_utf8(text, pos));
    // The decoder moves pos past the character, so here keeps its first byte. The word runs from
    // the first non-space to the next space, or to the end of the text, and a file name after the
    // digest is ignored.
    if (start == std::string::npos) {
      if (!space) start = here;
    } else if (space) {
      end = here;
      break;
    }
  }
  if (start == std::string::npos) return std::nullopt;
  std::string word = text.substr(start, end - start);
  if (word.size() != 40) return std::nullopt;
  for (char& c : word) {
    c = text::ascii_lower(c);
    if (text::hex_digit_value(c) < 0) return std::nullopt;
  }
  return word;
}

void write_first_run_options(const std::filesystem::path& folder) {
  const auto target = folder / "options.txt";
  // Must come before the truncating create below, which would empty a player's existing options.
  if (platform::path_exists_following_links(target)) return;
  platform::create_directories(folder);
  auto file = platform::File::create_truncated(target, 0644);
  file.write_all(kFirstRunOptions);
  file.close();
}

std::optional<std::uint32_t> java_major_version(std::string_view version) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is stored too; even an empty
  // text leaves one piece for pieces[0].
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i == version.size() || version[i] == '.' || version[i] == '_' || version[i] == '-' ||
        version[i] == '+') {
      pieces.push_back(version.substr(start, i - start));
      start = i + 1;
    }
  }
  const auto first = decimal_u32(pieces[0]);
  if (!first) return std::nullopt;
  // Old versions start with 1 and carry the major second; "1" alone gives none, while "17-ea" has
  // already given 17.
  if (*first != 1) return first;
  if (pieces.size() < 2) return std::nullopt;
  return decimal_u32(pieces[1]);
}

}  // namespace tw::version
