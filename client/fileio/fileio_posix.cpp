#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orvanlink/fileio/fileio.hpp"

namespace orvanlink::fileio {

namespace {

Error sysError(std::string_view what, const std::string& path, int err) {
  std::string msg(what);
  msg += " ";
  msg += path;
  msg += ": ";
  msg += std::strerror(err);
  return Error(std::move(msg), err);
}

}  // namespace

Result<void> makeDirs(const std::string& dir) {
  if (dir.empty()) return fail("tidak dapat membuat folder data: path kosong");
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (dir[pos - 1] == '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(sysError("tidak dapat membuat folder", part, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Result<std::optional<std::string>> readFile(const std::string& path, std::size_t maxBytes) {
  auto refused = [&](std::string_view why) {
    return fail("berkas " + path + " " + std::string(why) + ", tidak dibaca", kRefusedCode);
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer; no link is followed, so
  // nothing outside the data folder (a device, a file that never ends) is read in its place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    if (err == ELOOP) return refused("adalah tautan simbolik, bukan file biasa");
    if (err == ENXIO) return refused("bukan file biasa");  // a socket
    return fail(sysError("tidak dapat membaca", path, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(sysError("tidak dapat membaca", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refused("bukan file biasa");
  }
  const std::string tooBig = "lebih besar dari " + std::to_string(maxBytes) + " byte";
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return refused(tooBig);
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte beyond the limit tells a file that grew meanwhile.
    const size_t want = std::min(sizeof buf, maxBytes - std::min(maxBytes, out.size()) + 1);
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(sysError("tidak dapat membaca", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {
      ::close(fd);
      return refused(tooBig);
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<void> replaceFile(const std::string& path, std::string_view bytes) {
  return replaceFileWith(path, [&](const Put& put) { return put(bytes); });
}

Result<void> replaceFileWith(const std::string& path,
                             const std::function<bool(const Put& put)>& produce) {
  // Each write has a temporary file of its own, created exclusively next to the target: copies
  // of the program writing the same file at once never write into each other's file.
  std::string tmp = path + ".XXXXXX.tmp";
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(sysError("tidak dapat menulis", path, errno));
  // Only our own temporary file is ever removed; one left by a writer that was killed stays.
  auto fault = [&](int err, std::string_view what, const std::string& where, bool open) {
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(sysError(what, where, err));
  };
  // Owner-only whatever the umask.
  if (::fchmod(fd, 0600) != 0) return fault(errno, "tidak dapat menulis", tmp, true);
  int writeErr = 0;
  const Put put = [&](std::string_view bytes) {
    size_t done = 0;
    while (writeErr == 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeErr = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    return writeErr == 0;
  };
  const bool made = produce(put);
  if (writeErr != 0) return fault(writeErr, "tidak dapat menulis", tmp, true);
  if (!made) return fault(ECANCELED, "tidak dapat menulis", tmp, true);
  // Synced before the rename, so a crash leaves the old file or the whole new one, never an
  // empty one.
  if (::fsync(fd) != 0) return fault(errno, "tidak dapat menulis", tmp, true);
  if (::close(fd) != 0) return fault(errno, "tidak dapat menulis", tmp, false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fault(errno, "tidak dapat mengganti", path, false);
  }
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace orvanlink::fileio
