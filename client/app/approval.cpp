// The path rules for programs named by the catalog.

#include "approval.hpp"

namespace orvanlink::app {

namespace {

bool isWinSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the run of non-separators at the start of `s`.
size_t nameLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && !isWinSeparator(s[n])) ++n;
  return n;
}

bool isAbsoluteWindows(std::string_view p) {
  if (p.size() >= 3 && isDriveLetter(p[0]) && p[1] == ':' && isWinSeparator(p[2])) return true;
  // \\server\share\...: both the server and the share must be named.
  if (p.size() < 2 || !isWinSeparator(p[0]) || !isWinSeparator(p[1])) return false;
  std::string_view rest = p.substr(2);
  const size_t server = nameLength(rest);
  if (server == 0 || server == rest.size()) return false;
  rest.remove_prefix(server + 1);
  return nameLength(rest) > 0;
}

}  // namespace

bool isAbsoluteProgramPath(std::string_view path, PathRules rules) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (rules == PathRules::Posix) return !path.empty() && path.front() == '/';
  return isAbsoluteWindows(path);
}

}  // namespace orvanlink::app
