#pragma once
// Path texts are UTF-8 everywhere in the program. A std::filesystem::path made from a narrow
// string (or turned back with .string()) goes through the ANSI code page on Windows and mangles
// names with non-ASCII letters; these two go through UTF-8 on every platform (on POSIX they
// leave the bytes as they are).

#include <filesystem>
#include <string>

namespace orvanlink {

inline std::filesystem::path pathFromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace orvanlink
