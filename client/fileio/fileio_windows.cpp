// Whole-file reading and replacing on Windows. Path texts are UTF-8 and become UTF-16 here.
// Windows has no permission bits; the data folder in the user's profile is private already.

#include <windows.h>

#include <algorithm>
#include <string>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/fileio/fileio.hpp"

namespace orvanlink::fileio {

namespace {

Error winError(std::string_view what, const std::string& path, DWORD code) {
  std::string msg(what);
  msg += " ";
  msg += path;
  msg += ": " + windowsErrorText(code);
  return Error(std::move(msg), static_cast<int>(code));
}

bool isSep(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

Result<void> makeDirs(const std::string& dir) {
  if (dir.empty()) return fail("tidak dapat membuat folder data: path kosong");
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && !isSep(dir[pos])) continue;
    if (isSep(dir[pos - 1]) || dir[pos - 1] == ':') continue;  // "C:" and doubled separators
    const std::string part = dir.substr(0, pos);
    const std::wstring wpart = toWide(part);
    if (::CreateDirectoryW(wpart.c_str(), nullptr)) continue;
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(wpart.c_str());
    if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    // A share root (\\server\share) cannot be created and need not be.
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES) continue;
    return fail(winError("tidak dapat membuat folder", part, err));
  }
  return {};
}

Result<std::optional<std::string>> readFile(const std::string& path) {
  HANDLE h = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    return fail(winError("tidak dapat membaca", path, err));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fail(winError("tidak dapat membaca", path, err));
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  ::CloseHandle(h);
  return std::optional<std::string>(std::move(out));
}

Result<void> replaceFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  HANDLE h = ::CreateFileW(toWide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(winError("tidak dapat menulis", tmp, ::GetLastError()));
  size_t put = 0;
  while (put < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - put, 1 << 20));
    if (!::WriteFile(h, bytes.data() + put, chunk, &wrote, nullptr) || wrote == 0) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fail(winError("tidak dapat menulis", tmp, err));
    }
    put += wrote;
  }
  // Flushed before the move, so a crash leaves the old file or the whole new one.
  if (!::FlushFileBuffers(h)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return fail(winError("tidak dapat menulis", tmp, err));
  }
  ::CloseHandle(h);
  if (!::MoveFileExW(toWide(tmp).c_str(), toWide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(winError("tidak dapat mengganti", path, ::GetLastError()));
  }
  return {};
}

}  // namespace orvanlink::fileio
