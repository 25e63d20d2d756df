#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {
namespace {

// Standard output or input when it is a console (not a file or a pipe), else null.
HANDLE consoleHandle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

}  // namespace

void printOut(std::string_view text) {
  if (const HANDLE console = consoleHandle(STD_OUTPUT_HANDLE)) {
    // The text as UTF-16: SetConsoleOutputCP would change the console for the programs that
    // run in it after this one.
    const std::wstring wide = toWide(text);
    size_t done = 0;
    while (done < wide.size()) {
      const DWORD part = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      DWORD written = 0;
      if (!WriteConsoleW(console, wide.data() + done, part, &written, nullptr) || written == 0) {
        return;
      }
      done += written;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void holdOwnConsole() {
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1) return;  // a prompt shares it, or none
  const HANDLE in = consoleHandle(STD_INPUT_HANDLE);
  if (in == nullptr || consoleHandle(STD_OUTPUT_HANDLE) == nullptr) return;
  printOut("\nTekan Enter untuk menutup jendela ini.\n");
  wchar_t buf[64];
  DWORD read = 0;
  while (ReadConsoleW(in, buf, 64, &read, nullptr) && read > 0) {
    if (std::wstring_view(buf, read).find(L'\n') != std::wstring_view::npos) return;
  }
}

}  // namespace orvanlink::selftest
