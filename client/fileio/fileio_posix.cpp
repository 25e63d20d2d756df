#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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

namespace {

// The temporary file of one write: closed and removed on every way out of the write, an
// exception from the producer included, unless it was renamed into place.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Closes the file (its error, if any, in errno); it is still removed at the end.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Renamed into place: nothing left to remove.
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<void> replaceFileWith(const std::string& path,
                             const std::function<bool(const Put& put)>& produce) {
  // Each write has a temporary file of its own, created exclusively next to the target: copies
  // of the program writing the same file at once never write into each other's file.
  std::string name = path + ".XXXXXX.tmp";
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(sysError("tidak dapat menulis", path, errno));
  // Only our own temporary file is ever removed; one left by a writer that was killed stays
  // until the next start (removeStaleTemporaries).
  TempFile tmp(fd, std::move(name));
  // Owner-only whatever the umask.
  if (::fchmod(fd, 0600) != 0) return fail(sysError("tidak dapat menulis", tmp.path(), errno));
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
  if (writeErr != 0) return fail(sysError("tidak dapat menulis", tmp.path(), writeErr));
  if (!made) return fail(sysError("tidak dapat menulis", tmp.path(), ECANCELED));
  // Synced before the rename, so a crash leaves the old file or the whole new one, never an
  // empty one.
  if (::fsync(fd) != 0) return fail(sysError("tidak dapat menulis", tmp.path(), errno));
  if (!tmp.close()) return fail(sysError("tidak dapat menulis", tmp.path(), errno));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    return fail(sysError("tidak dapat mengganti", path, errno));
  }
  tmp.keep();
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

namespace {

// replaceFile's temporary name: `<file>.` and mkostemps's six letters or digits, then `.tmp`.
bool isTemporaryName(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr size_t kUnique = 6;
  if (!name.ends_with(kTail)) return false;
  name.remove_suffix(kTail.size());
  if (name.size() < kUnique + 2) return false;  // a file name, a dot, the unique part
  const std::string_view unique = name.substr(name.size() - kUnique);
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  return name[name.size() - kUnique - 1] == '.' && std::all_of(unique.begin(), unique.end(), alnum);
}

}  // namespace

std::size_t removeStaleTemporaries(const std::string& dir, std::chrono::seconds olderThan) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!isTemporaryName(e->d_name)) continue;
    struct stat st {};
    // The entry itself, never what a link names.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - written <= olderThan) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);  // closes dfd too
  return removed;
}

}  // namespace orvanlink::fileio
