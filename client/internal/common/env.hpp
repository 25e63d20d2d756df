#pragma once
// Environment variables as UTF-8 text on every platform (on Windows the narrow getenv would
// go through the ANSI code page and mangle non-ASCII letters).

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "common/utf16.hpp"
#endif

namespace orvanlink {

// The variable's value, or nullopt when it is not set.
inline std::optional<std::string> getEnvUtf8(const char* name) {
#ifdef _WIN32
  const std::wstring wname = toWide(name);
  const wchar_t* v = _wgetenv(wname.c_str());
  if (v == nullptr) return std::nullopt;
  return toUtf8(v);
#else
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

}  // namespace orvanlink
