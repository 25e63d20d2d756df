#pragma once
// The folder of the running executable, where the files shipped beside it lie (the WebView2
// loader, the programs of one install). Windows only.

#ifndef _WIN32
#error "common/exe_folder.hpp is for Windows builds only"
#endif

#include <windows.h>

#include <string>

namespace orvanlink {

// The folder with a trailing backslash; empty when the system does not say.
inline std::wstring exeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace orvanlink
