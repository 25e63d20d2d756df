#pragma once
// The origin ("scheme://host[:port]") of an http or https address, in the one strict form that
// decides "same origin" everywhere: whether the API token stays with a changed server address,
// and which host a photo or a catalog request goes to (both HTTP transports refuse an address
// without one before they connect).
//
// Strict on purpose. URL parsers disagree on the odd forms: libcurl reads
// "https://a.example\@b.example" as user "a.example\" at b.example, a browser as a.example with
// a path; WinHTTP may take "https://a.example?@b.example/" as user information too. So an
// address that any of them could read as another host has no origin at all, and two addresses
// with the same origin reach the same host whichever parser reads them.

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace orvanlink {
namespace detail {

inline char originLower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline bool isOriginHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

inline bool isOriginIpv6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

inline bool allDigits(std::string_view s, bool hex = false) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((hex ? std::isxdigit(b) : std::isdigit(b)) == 0) return false;
  }
  return true;
}

// A host name whose last label is a number is an IPv4 address to every parser, which then
// also reads "127.1", "0x7f000001" or "010.0.0.1" (octal to some); only the dotted form of four
// decimal numbers 0..255 without leading zeros reads the same everywhere.
inline bool plainIpv4OrName(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  const size_t dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  const bool numeric =
      (!last.empty() && allDigits(last)) ||
      ((last.starts_with("0x") || last.starts_with("0X")) && allDigits(last.substr(2), true));
  if (!numeric) return true;
  int parts = 0;
  for (std::string_view rest = host;; ++parts) {
    const size_t end = rest.find('.');
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || part.size() > 3 || !allDigits(part) ||
        (part.size() > 1 && part.front() == '0')) {
      return false;
    }
    int value = 0;
    for (const char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parts == 3;
}

}  // namespace detail

// The parts of an address's origin: scheme and host in lower case (an IPv6 literal in its
// brackets), and the port, the scheme's own when none is written.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool defaultPort() const { return port == (scheme == "https" ? 443 : 80); }
  // "scheme://host", with ":port" only when it is not the scheme's default.
  std::string text() const {
    std::string out = scheme + "://" + host;
    if (!defaultPort()) out += ":" + std::to_string(port);
    return out;
  }
};

// The origin of an http or https address; nullopt for anything else:
// - another scheme, or no "//" after the scheme;
// - a space or control character anywhere;
// - '@' or '\' before the first '/' after "//" (user information, or what some parsers take
//   for it);
// - a host name with other characters than letters, digits, '.', '-' and '_', a numeric host
//   that is not a plain dotted IPv4 address, or an IPv6 literal with other characters than hex
//   digits, ':' and '.';
// - an empty or bad port (not 1..65535).
// Nothing else passes, so the origin's text is also safe to place in a policy as it is.
inline std::optional<Origin> parseOrigin(std::string_view url) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return std::nullopt;
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o;
  for (const char c : url.substr(0, sep)) o.scheme += detail::originLower(c);
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;

  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  if (authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;
  authority = authority.substr(0, authority.find_first_of("?#"));

  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    o.host = "[";
    for (const char c : authority.substr(1, close - 1)) {
      if (!detail::isOriginIpv6Char(c)) return std::nullopt;
      o.host += detail::originLower(c);
    }
    o.host += ']';
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return std::nullopt;
    for (const char c : name) {
      if (!detail::isOriginHostChar(c)) return std::nullopt;
      o.host += detail::originLower(c);
    }
    if (!detail::plainIpv4OrName(o.host)) return std::nullopt;
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }

  o.port = o.scheme == "https" ? 443 : 80;
  if (rest.empty()) return o;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
  int port = 0;
  for (const char c : rest.substr(1)) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  o.port = port;
  return o;
}

// "scheme://host[:port]" of an http or https address (parseOrigin's text), or nullopt.
inline std::optional<std::string> urlOrigin(std::string_view url) {
  const auto o = parseOrigin(url);
  if (!o) return std::nullopt;
  return o->text();
}

}  // namespace orvanlink
