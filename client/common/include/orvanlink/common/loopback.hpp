#pragma once
// Whether a URL's host names this machine: "localhost" (and names under it), 127.0.0.0/8
// written as four decimal parts, or the IPv6 loopback address in its brackets. Compared as
// given; callers lower-case the host first.

#include <string_view>

namespace orvanlink {

inline bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host == "[::1]" || host == "[0:0:0:0:0:0:0:1]") return true;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    if (parts == 0 && part != "127") return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace orvanlink
