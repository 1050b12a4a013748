/*
 * Turns a percent-encoded path and an optional Range header into a status, a file and a span of
 * bytes, without reading the file's contents. answer_asset decodes the path, has the scope resolve
 * it against the granted folders, then measures the file and fits the range to that size. The
 * grants sit in two lists under one mutex: one only grows, the other is replaced whole. Folders
 * are resolved before the mutex is taken, so slow file system calls do not hold up lookups.
 */
#include "shell/asset_scope.hpp"

#include <charconv>
#include <system_error>

#include "base/text.hpp"
#include "shell/page_files.hpp"

namespace fs = std::filesystem;

namespace tw::shell {

namespace {

// Comparing whole components puts /music/a inside /music but keeps /musical out; a folder counts
// as inside itself.
bool starts_with_components(const fs::path& p, const fs::path& folder) {
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so the end check is what refuses "12x"; a number too
  // large for 64 bits sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace {

fs::path granted_form(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  // If links cannot be resolved, the grant is the absolute path with its dots folded by text
  // alone. This overload of absolute throws on failure.
  if (ec || resolved.empty()) resolved = fs::absolute(folder).lexically_normal();
  return resolved;
}

}  // namespace

void AssetScope::allow(const fs::path& folder) {
  fs::path resolved = granted_form(folder);
  std::lock_guard lock(mu_);
  folders_.push_back(std::move(resolved));
}

void AssetScope::allow_listed(const std::vector<fs::path>& folders) {
  std::vector<fs::path> resolved;
  resolved.reserve(folders.size());
  for (const auto& f : folders) resolved.push_back(granted_form(f));
  std::lock_guard lock(mu_);
  listed_ = std::move(resolved);
}

std::vector<fs::path> AssetScope::folders() const {
  std::lock_guard lock(mu_);
  std::vector<fs::path> out = folders_;
  out.insert(out.end(), listed_.begin(), listed_.end());
  return out;
}

bool AssetScope::inside_granted(const fs::path& canonical) const {
  std::lock_guard lock(mu_);
  for (const auto* list : {&folders_, &listed_})
    for (const auto& f : *list)
      if (starts_with_components(canonical, f)) return true;
  return false;
}

AssetScope::Resolved AssetScope::resolve(std::string_view path) const {
  // An empty result means forbidden, the default verdict. A NUL would end the path early in system
  // calls.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return {};
  const fs::path asked(path);
  std::error_code ec;
  fs::path canonical = fs::canonical(asked, ec);
  if (ec) {
    // Whether a missing file is reported missing depends only on where it
    // was asked for, so nothing is learnt about places outside the grants.
    if (inside_granted(asked.lexically_normal())) return {Verdict::missing, {}};
    return {};
  }
  if (!inside_granted(canonical)) return {};
  // Directories and other non-regular files are forbidden even inside a grant.
  if (!fs::is_regular_file(canonical, ec)) return {};
  return {Verdict::allowed, std::move(canonical)};
}

ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view h = trim_spaces(*header);
  if (!h.starts_with("bytes=")) return {};
  h = trim_spaces(h.substr(6));
  if (h.find(',') != std::string_view::npos) return {};
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  auto first_text = trim_spaces(h.substr(0, dash));
  auto last_text = trim_spaces(h.substr(dash + 1));
  const ByteRange unsatisfiable{ByteRange::Kind::unsatisfiable, 0, 0};
  if (first_text.empty()) {
    auto n = read_number(last_text);
    if (!n) return {};
    // Size 0 has to leave here, or size - 1 below would wrap around.
    if (*n == 0 || size == 0) return unsatisfiable;
    // Of 2000 bytes, "bytes=-500" gives 1500 to 1999, and "bytes=-5000" is cut to the whole 0 to
    // 1999.
    std::uint64_t len = std::min(*n, size);
    return {ByteRange::Kind::part, size - len, size - 1};
  }
  auto first = read_number(first_text);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = read_number(last_text);
    // A backward range is judged before clamping and reads as the whole file, even when its start
    // lies past the end.
    if (!l || *l < *first) return {};
    // Of 2000 bytes, "bytes=100-9999" ends at 1999.
    last = std::min(*l, last);
  }
  // For an empty file this holds for every start, so the placeholder last of 0 is never returned.
  if (*first >= size) return unsatisfiable;
  return {ByteRange::Kind::part, *first, last};
}

AssetAnswer answer_asset(const AssetScope& scope, std::string_view encoded_path,
                         std::optional<std::string_view> range_header) {
  AssetAnswer a;
  auto resolved = scope.resolve(text::percent_decode(encoded_path));
  if (resolved.verdict == AssetScope::Verdict::forbidden) return a;
  if (resolved.verdict == AssetScope::Verdict::missing) {
    a.status = 404;
    return a;
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(resolved.file, ec);
  // The file can vanish between being resolved and being measured.
  if (ec) {
    a.status = 404;
    return a;
  }
  a.file = resolved.file;
  a.total = size;
  a.content_type = std::string(mime_type(resolved.file.filename().string()));
  auto range = parse_byte_range(range_header, size);
  switch (range.kind) {
    case ByteRange::Kind::whole:
      a.status = 200;
      a.length = size;
      break;
    case ByteRange::Kind::part:
      a.status = 206;
      a.offset = range.first;
      // Both ends are inclusive: 0 to 499 is 500 bytes.
      a.length = range.last - range.first + 1;
      a.content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                        std::to_string(size);
      break;
    case ByteRange::Kind::unsatisfiable:
      a.status = 416;
      a.content_range = "bytes */" + std::to_string(size);
      break;
  }
  return a;
}

}  // namespace tw::shell
