// The lock between processes on Windows: LockFileEx on a file of its own. A lock belongs to
// the handle, so two locks taken in one process exclude each other as two processes do.

#include <windows.h>

#include <thread>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/fileio/file_lock.hpp"

namespace orvanlink::fileio {

namespace {

HANDLE asHandle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

void FileLock::release() {
  if (handle_ == kNone) return;
  OVERLAPPED ov{};
  ::UnlockFileEx(asHandle(handle_), 0, 1, 0, &ov);
  ::CloseHandle(asHandle(handle_));
  handle_ = kNone;
}

Result<FileLock> lockFile(const std::string& path, std::chrono::milliseconds wait) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in its place is opened itself, never what it names.
  HANDLE h =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return fail("tidak dapat membuka kunci berkas " + path + ": " + windowsErrorText(err),
                static_cast<int>(err));
  }
  FileLock lock(reinterpret_cast<intptr_t>(h));
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED ov{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      return fail("tidak dapat mengunci berkas " + path + ": " + windowsErrorText(err),
                  static_cast<int>(err));
    }
    if (std::chrono::steady_clock::now() >= until) {
      return fail("berkas " + path + " sedang dipakai salinan program yang lain",
                  static_cast<int>(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lock;
}

}  // namespace orvanlink::fileio
