// An approved program's file on Windows: one handle, shared for reading only while the digest
// is taken, so nobody rewrites the file half way through.

#include <windows.h>

#include "approval.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/protect/digest.hpp"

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
  protect::Sha256 hash;
  ProgramFile out;
  std::string buf(1 << 20, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return fail("Berkas program tidak dapat dibaca: " + path);
    }
    if (n == 0) break;
    hash.update(std::string_view(buf.data(), n));
    out.size += n;
  }
  auto hex = hash.finishHex();
  if (!hex) return std::unexpected(hex.error());
  out.sha256 = std::move(*hex);
  return out;
}

}  // namespace orvanlink::app
