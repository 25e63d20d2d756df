#include "orvanlink/shell/page_policy.hpp"

#include <cctype>

namespace orvanlink::shell {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

bool isIpv6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace

std::optional<std::string> urlOrigin(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (const char c : url.substr(0, sep)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));

  std::string host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    for (const char c : authority.substr(1, close - 1)) {
      if (!isIpv6Char(c)) return std::nullopt;
      host += lower(c);
    }
    host = "[" + host + "]";
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return std::nullopt;
    for (const char c : name) {
      if (!isHostChar(c)) return std::nullopt;
      host += lower(c);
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

std::string pagePolicy(std::string_view serverUrl) {
  std::string images = "img-src 'self' data:";
  if (auto origin = urlOrigin(serverUrl)) images += " " + *origin;
  // Frames are refused outright besides: every frame of a web view can post to the bridge, and
  // not every web view says which frame a message came from.
  return "default-src 'self'; " + images +
         "; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'";
}

}  // namespace orvanlink::shell
