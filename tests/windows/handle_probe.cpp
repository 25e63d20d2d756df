// orvanlink-test-handle-probe <handle> <out-file>: writes "open" when the handle value names an
// open handle in this process, else "closed". Shows which of its parent's handles a child got.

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
  std::fputs(open ? "open" : "closed", f);
  std::fclose(f);
  return 0;
}
