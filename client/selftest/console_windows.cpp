#include <windows.h>

#include <cstdio>

#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {

void attachParentConsole() {
  // Standard output redirected to a file or a pipe already goes there; only a console's
  // window needs attaching.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* ignored = nullptr;
  freopen_s(&ignored, "CONOUT$", "w", stdout);
  freopen_s(&ignored, "CONOUT$", "w", stderr);
  // Text in Indonesian with non-ASCII names (folders) shows as written.
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace orvanlink::selftest
