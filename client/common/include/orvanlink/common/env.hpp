#pragma once
// Environment variables as UTF-8 text on every platform (on Windows the narrow getenv would
// go through the ANSI code page and mangle non-ASCII letters).

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "orvanlink/common/utf16.hpp"
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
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

// Sets (or replaces) the variable for this process and the programs it starts.
inline void setEnvUtf8(const char* name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(toWide(name).c_str(), toWide(value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unsetEnvUtf8(const char* name) {
#ifdef _WIN32
  _wputenv_s(toWide(name).c_str(), L"");  // an empty value removes it
#else
  ::unsetenv(name);
#endif
}

// The user's home folder: USERPROFILE on Windows; elsewhere HOME, or the account's entry when
// HOME is unset or empty. nullopt when neither gives one.
inline std::optional<std::string> homeDir() {
#ifdef _WIN32
  if (auto home = getEnvUtf8("USERPROFILE"); home && !home->empty()) return home;
  return std::nullopt;
#else
  if (auto home = getEnvUtf8("HOME"); home && !home->empty()) return home;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
#endif
}

}  // namespace orvanlink
