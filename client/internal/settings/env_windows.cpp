// Environment on Windows: variables are read as UTF-16 and handed on as UTF-8, the encoding of
// every path text in the program.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "settings/settings_internal.hpp"

namespace orvanlink::settings::detail {

namespace {

std::string toUtf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

std::optional<std::string> envVar(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  if (const wchar_t* v = ::_wgetenv(wname.c_str())) return toUtf8(v);
  return std::nullopt;
}

std::optional<std::string> homeDir() {
  if (auto home = envVar("USERPROFILE"); home && !home->empty()) return home;
  return std::nullopt;
}

}  // namespace orvanlink::settings::detail
