// Whole-file reading and replacing on Windows. Path texts are UTF-8 and become UTF-16 here.
// Windows has no permission bits; the data folder in the user's profile is private already.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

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

Result<std::optional<std::string>> readFile(const std::string& path, std::size_t maxBytes) {
  auto refused = [&](std::string_view why) {
    return fail("berkas " + path + " " + std::string(why) + ", tidak dibaca", kRefusedCode);
  };
  const std::wstring wpath = toWide(path);
  // A reparse point (a symbolic link, a junction) is opened itself, not what it names, and
  // then refused: nothing outside the data folder is read in place of its file.
  HANDLE h =
      ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    // A folder cannot be opened this way at all.
    const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      return refused("bukan file biasa");
    }
    return fail(winError("tidak dapat membaca", path, err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(h);
    return refused("bukan file biasa");
  }
  const std::string tooBig = "lebih besar dari " + std::to_string(maxBytes) + " byte";
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    ::CloseHandle(h);
    return refused(tooBig);
  }
  std::string out;
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    // One byte beyond the limit tells a file that grew meanwhile.
    const size_t want = std::min(sizeof buf, maxBytes - std::min(maxBytes, out.size()) + 1);
    DWORD got = 0;
    if (!::ReadFile(h, buf, static_cast<DWORD>(want), &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fail(winError("tidak dapat membaca", path, err));
    }
    if (got == 0) break;
    out.append(buf, got);
    if (out.size() > maxBytes) {
      ::CloseHandle(h);
      return refused(tooBig);
    }
  }
  ::CloseHandle(h);
  return std::optional<std::string>(std::move(out));
}

Result<void> replaceFile(const std::string& path, std::string_view bytes) {
  return replaceFileWith(path, [&](const Put& put) { return put(bytes); });
}

namespace {

// The temporary file of one write: closed and deleted on every way out of the write, an
// exception from the producer included, unless it was moved into place. (Opened without
// sharing, it cannot be deleted while its handle is open: it is closed first.)
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    close();
    if (!wpath_.empty()) ::DeleteFileW(wpath_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Takes `h`, the file just created at `path`.
  void hold(HANDLE h, std::string path, std::wstring wpath) {
    h_ = h;
    path_ = std::move(path);
    wpath_ = std::move(wpath);
  }
  HANDLE handle() const { return h_; }
  const std::string& path() const { return path_; }
  const std::wstring& wpath() const { return wpath_; }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }
  // Moved into place: nothing left to delete.
  void keep() { wpath_.clear(); }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string path_;
  std::wstring wpath_;
};

}  // namespace

Result<void> replaceFileWith(const std::string& path,
                             const std::function<bool(const Put& put)>& produce) {
  // Each write has a temporary file of its own, created exclusively next to the target: copies
  // of the program writing the same file at once never write into each other's file. The
  // process id and a counter make the name unique among live writers; a name taken by a file
  // a killed writer left behind is skipped.
  static std::atomic<unsigned> counter{0};
  TempFile tmp;
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1));
    name = path + suffix;
    std::wstring wname = toWide(name);
    const HANDLE h = ::CreateFileW(wname.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      tmp.hold(h, name, std::move(wname));
      break;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      return fail(winError("tidak dapat menulis", name, err));
    }
  }
  if (tmp.handle() == INVALID_HANDLE_VALUE) {
    return fail(winError("tidak dapat menulis", name, ERROR_FILE_EXISTS));
  }
  // Only our own temporary file is ever removed; one left by a writer that was killed stays
  // until the next start (removeStaleTemporaries).
  const HANDLE h = tmp.handle();
  DWORD writeErr = ERROR_SUCCESS;
  const Put put = [&](std::string_view bytes) {
    size_t done = 0;
    while (writeErr == ERROR_SUCCESS && done < bytes.size()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
        writeErr = ::GetLastError();
        if (writeErr == ERROR_SUCCESS) writeErr = ERROR_WRITE_FAULT;
        break;
      }
      done += wrote;
    }
    return writeErr == ERROR_SUCCESS;
  };
  const bool made = produce(put);
  if (writeErr != ERROR_SUCCESS) return fail(winError("tidak dapat menulis", tmp.path(), writeErr));
  if (!made) return fail(winError("tidak dapat menulis", tmp.path(), ERROR_CANCELLED));
  // Flushed before the move, so a crash leaves the old file or the whole new one.
  if (!::FlushFileBuffers(h)) {
    return fail(winError("tidak dapat menulis", tmp.path(), ::GetLastError()));
  }
  tmp.close();
  // A reader or another writer holding the target open can make the move fail for a moment:
  // it is tried again for about two seconds before the write is reported as failed.
  const std::wstring wpath = toWide(path);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(tmp.wpath().c_str(), wpath.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      tmp.keep();
      return {};
    }
    const DWORD err = ::GetLastError();
    const bool busy =
        err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!busy || attempt >= 200) return fail(winError("tidak dapat mengganti", path, err));
    ::Sleep(10);
  }
}

namespace {

// replaceFile's temporary name: `<file>.`, the process id and a counter in hexadecimal joined
// by '-', then `.tmp`.
bool isTemporaryName(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return false;
  name.remove_suffix(kTail.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view unique = name.substr(dot + 1);
  const size_t dash = unique.find('-');
  if (dash == std::string_view::npos) return false;
  const auto hex = [](std::string_view part) {
    return !part.empty() && part.size() <= 8 && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
  };
  return hex(unique.substr(0, dash)) && hex(unique.substr(dash + 1));
}

}  // namespace

std::size_t removeStaleTemporaries(const std::string& dir, std::chrono::seconds olderThan) {
  const std::wstring wdir = toWide(dir);
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileExW((wdir + L"\\*.tmp").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FILETIME nowFt{};
  ::GetSystemTimeAsFileTime(&nowFt);
  const auto ticks = [](const FILETIME& ft) {  // 100 ns since 1601
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  const uint64_t now = ticks(nowFt);
  const uint64_t age = static_cast<uint64_t>(olderThan.count()) * 10'000'000;
  std::size_t removed = 0;
  do {
    // A folder, or a link or junction (a reparse point): not a file this program wrote.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (!isTemporaryName(toUtf8(found.cFileName))) continue;
    const uint64_t written = ticks(found.ftLastWriteTime);
    if (written > now || now - written <= age) continue;
    if (::DeleteFileW((wdir + L"\\" + found.cFileName).c_str())) ++removed;
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return removed;
}

}  // namespace orvanlink::fileio
