#include "report/failure.hpp"

#include <regex>

namespace tw::report {

namespace {

using std::regex;
constexpr auto icase = std::regex::ECMAScript | std::regex::icase;

// The host of the first web address in the text, lower case; none when the
// address has no plain host.
std::optional<std::string> host_of(const std::string& text) {
  static const regex url(R"(\bhttps?://([^\s/()'"<>]+))", icase);
  std::smatch m;
  if (!std::regex_search(text, m, url)) return std::nullopt;
  std::string authority = m[1].str();
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host, rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) rest = authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

// The HTTP client's failures name what they reached: an address
// ("GET https://…: …", "download failed: https://…: …") or curl's own words
// around a host ("Could not resolve host: …", "… port 443 …", an IP address).
// A text without one (a file's path, a process) is no network failure, even
// when a word of it reads like one.
std::optional<FailureClass> network_class(const std::string& text) {
  static const regex address(R"(\bhttps?://[^\s/]|\bresolve (?:host|proxy)\b|\bport \d+\b|\b\d{1,3}(?:\.\d{1,3}){3}\b)",
                             icase);
  // Whole words only, so that "sslfix-1.0.jar" is not "SSL", and never
  // inside an address or a path; curl's "SSL_connect" and
  // "SSL_ERROR_SYSCALL" keep their word before the underscore.
  static const regex unreachable(
      R"(\b(?:could not resolve|couldn't resolve|failed to connect|couldn't connect|connection refused|network is unreachable|no route to host)\b)",
      icase);
  static const regex timed_out(R"(\b(?:timed out|timeout was reached)\b)", icase);
  static const regex broke_off(
      R"(\b(?:empty reply from server|connection reset|recv failure|send failure|connection was reset|partial file|transfer closed)\b)",
      icase);
  // A proxy in the way: curl names it ("CONNECT tunnel failed, response
  // 502", "Could not resolve proxy: …", "… from proxy after CONNECT").
  static const regex proxy_refused(R"(\bconnect tunnel failed\b|\bfrom proxy\b|\bproxy connect aborted\b)", icase);
  static const regex proxy_unreachable(R"(\b(?:could not|couldn't) resolve proxy\b|\bconnect to proxy\b)", icase);
  static const regex insecure(R"((?:\b|_)(?:ssl|tls)(?:\b|_)|\bopenssl\b|\bcertificate\b)", icase);
  static const regex path_like(R"(\S*/\S*)");
  static const regex proxy_code(R"(\b(?:response|code) (\d{3})\b)", icase);
  static const regex status_words(R"(\bHTTP status [a-z ]*error \((\d{3})([^)]*)\))", icase);
  static const regex status_short(R"(\bHTTP (\d{3})\b([^:,;]*))");

  if (text.empty() || !std::regex_search(text, address)) return std::nullopt;
  FailureClass out;
  out.host = host_of(text);
  const std::string words = std::regex_replace(text, path_like, " ");
  std::smatch m;
  if (std::regex_search(words, proxy_unreachable)) {
    out.kind = FailureKind::proxy_unreachable;
    out.host.reset();
  } else if (std::regex_search(words, proxy_refused)) {
    out.kind = FailureKind::proxy_refused;
    if (std::regex_search(words, m, proxy_code)) out.code = std::stoi(m[1].str());
  } else if (std::regex_search(words, unreachable)) {
    out.kind = FailureKind::unreachable;
  } else if (std::regex_search(words, timed_out)) {
    out.kind = FailureKind::timed_out;
  } else if (std::regex_search(words, broke_off)) {
    out.kind = FailureKind::broke_off;
  } else if (std::regex_search(words, insecure)) {
    out.kind = FailureKind::insecure;
  } else if (std::regex_search(text, m, status_words) || std::regex_search(text, m, status_short)) {
    const int code = std::stoi(m[1].str());
    if (code < 400) return std::nullopt;
    std::string what = m[1].str() + m[2].str();
    const auto last = what.find_last_not_of(" \t\r\n");
    what.erase(last == std::string::npos ? 0 : last + 1);
    out.kind = FailureKind::http_status;
    out.code = code;
    out.status = std::move(what);
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<FailureClass> failure_class(std::string_view view) {
  static const regex unknown_version(R"(\bunknown Minecraft version (\S+))");
  static const regex no_java(R"(\bno Temurin (\d+) JRE for (\S+) (\S+))");
  // The ZIP reader's word for a file that is no archive, after the path read.
  static const regex not_a_zip(R"(\bread (\S+): Not a zip archive\b)");
  // A game jar in the launcher's shared versions folder.
  static const regex game_jar(R"(/versions/([^/]+)/[^/]+\.jar$)");

  const std::string text(view);
  std::smatch m;
  if (std::regex_search(text, m, unknown_version)) {
    FailureClass out{.kind = FailureKind::unknown_version};
    out.version = m[1].str();
    return out;
  }
  if (std::regex_search(text, m, no_java)) {
    FailureClass out{.kind = FailureKind::no_java};
    out.java = m[1].str();
    out.system = m[2].str() + " " + m[3].str();
    return out;
  }
  if (std::regex_search(text, m, not_a_zip)) {
    const std::string path = m[1].str();
    FailureClass out{.kind = FailureKind::not_a_zip};
    out.file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (std::smatch g; std::regex_search(path, g, game_jar)) out.version = g[1].str();
    return out;
  }
  return network_class(text);
}

}  // namespace tw::report
