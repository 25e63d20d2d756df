// An approved program's file on Windows: one handle, shared for reading only while the digest
// is taken, so nobody rewrites the file half way through.

#include <windows.h>

#include "approval.hpp"
#include "orvanlink/common/utf16.hpp"

namespace orvanlink::app {

Result<ProgramFile> inspectProgramFile(const std::string& path) {
  if (path.empty()) return fail("binary tidak ditemukan: " + path);
  HANDLE h =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("binary tidak ditemukan: " + path);
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("Bukan berkas program biasa: " + path);
  }
  return digestProgramFile(path, [h](char* buf, std::size_t size) -> std::int64_t {
    DWORD n = 0;
    if (!::ReadFile(h, buf, static_cast<DWORD>(size), &n, nullptr)) return -1;
    return n;
  });
}

}  // namespace orvanlink::app
