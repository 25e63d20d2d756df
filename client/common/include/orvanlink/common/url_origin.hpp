#pragma once
// The origin ("scheme://host[:port]") of an http or https address, in the one strict form the
// page's policy and the photo fetch compare.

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
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

inline bool isOriginIpv6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace detail

// "scheme://host[:port]" of an http or https URL, scheme and host in lower case, path, query
// and fragment dropped; nullopt for anything else: another scheme, user information, an empty
// or bad port (not 1..65535), a host name with other characters than letters, digits, '.' and
// '-', or an IPv6 literal with other characters than hex digits, ':' and '.'. Nothing else
// passes, so the result is safe to place in a policy as it is.
inline std::optional<std::string> urlOrigin(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (const char c : url.substr(0, sep)) scheme += detail::originLower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));

  std::string host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    for (const char c : authority.substr(1, close - 1)) {
      if (!detail::isOriginIpv6Char(c)) return std::nullopt;
      host += detail::originLower(c);
    }
    host = "[" + host + "]";
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return std::nullopt;
    for (const char c : name) {
      if (!detail::isOriginHostChar(c)) return std::nullopt;
      host += detail::originLower(c);
    }
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }

  std::string origin = scheme + "://" + host;
  if (rest.empty()) return origin;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
  long port = 0;
  for (const char c : rest.substr(1)) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  origin += ':';
  origin += std::to_string(port);
  return origin;
}

}  // namespace orvanlink
