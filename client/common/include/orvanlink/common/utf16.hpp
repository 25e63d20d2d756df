#pragma once
// UTF-8 <-> UTF-16 for the Windows platform files: every text in the program is UTF-8, every
// Windows call that takes a name, a path or a command line takes UTF-16. Windows only.

#ifndef _WIN32
#error "common/utf16.hpp is for Windows builds only"
#endif

#include <windows.h>

#include <string>
#include <string_view>

namespace orvanlink {

// Invalid UTF-8 becomes U+FFFD rather than an error: a name that cannot be expressed exactly
// then fails to match any file, which the caller reports as not found.
inline std::wstring toWide(std::string_view s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string toUtf8(std::wstring_view w) {
  if (w.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// The system's message text for a Windows error code, on one line, without the trailing
// period and line break; "kode kesalahan Windows <n>" when the system has none.
inline std::string windowsErrorText(DWORD code, HMODULE module = nullptr) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n =
      ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = toUtf8(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  if (text.empty()) text = "kode kesalahan Windows " + std::to_string(code);
  return text;
}

}  // namespace orvanlink
