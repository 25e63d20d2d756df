#pragma once
// An exclusive lock between processes, for a read-change-write of a file that several copies
// of the program share (each copy keeps its own lists in memory; without the lock the last
// writer would drop what another copy wrote in between).

#include <chrono>
#include <cstdint>
#include <string>

#include "orvanlink/common/error.hpp"

namespace orvanlink::fileio {

// Held from lockFile until it is destroyed. The system drops the lock when its process ends,
// so a copy that crashed while holding it never keeps the next one out.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  bool held() const { return handle_ != kNone; }

 private:
  friend Result<FileLock> lockFile(const std::string& path, std::chrono::milliseconds wait);
  static constexpr intptr_t kNone = -1;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release();            // the platform's unlock and close
  intptr_t handle_ = kNone;  // a descriptor on POSIX, a HANDLE on Windows
};

// Locks `path` (created empty with permission bits 0600 when missing; never through a link),
// waiting up to `wait` while another process or another lock of this process holds it.
Result<FileLock> lockFile(const std::string& path, std::chrono::milliseconds wait);

}  // namespace orvanlink::fileio
