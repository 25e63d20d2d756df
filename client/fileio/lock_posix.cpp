// The lock between processes on POSIX: flock on a file of its own. flock belongs to the open
// file description, so two locks taken in one process exclude each other as two processes do.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "orvanlink/fileio/file_lock.hpp"

namespace orvanlink::fileio {

void FileLock::release() {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(handle_);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  handle_ = kNone;
}

Result<FileLock> lockFile(const std::string& path, std::chrono::milliseconds wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    return fail("tidak dapat membuka kunci berkas " + path + ": " + std::strerror(err), err);
  }
  FileLock lock(fd);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      return fail("tidak dapat mengunci berkas " + path + ": " + std::strerror(err), err);
    }
    if (std::chrono::steady_clock::now() >= until) {
      return fail("berkas " + path + " sedang dipakai salinan program yang lain", err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lock;
}

}  // namespace orvanlink::fileio
