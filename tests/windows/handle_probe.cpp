// orvanlink-test-handle-probe <handle> <out-file>: writes "open" when the handle value names an
// open handle in this process, else "closed". Shows which of its parent's handles a child got.
// Then, after a space, "console" when its standard output is a console, else "noconsole".
// It also signals the handle as an event: a parent that passed an event sees it signalled only
// when the child really got that event, whatever else the value names in the child.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto value = static_cast<uintptr_t>(std::strtoull(argv[1], nullptr, 10));
  DWORD flags = 0;
  const bool open = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return 3;
  if (open) ::SetEvent(reinterpret_cast<HANDLE>(value));
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  std::fputs(open ? "open" : "closed", f);
  std::fputs(console ? " console" : " noconsole", f);
  std::fclose(f);
  return 0;
}
