// An approved program's file on POSIX: one descriptor for the checks and the digest.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "approval.hpp"

namespace orvanlink::app {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether someone other than this user (and root) could change what `st` describes.
bool othersCanWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

std::string othersMessage(const std::string& what) {
  return "Program dapat diubah oleh pengguna lain dan tidak dapat dijalankan dari katalog: " + what;
}

}  // namespace

Result<ProgramFile> inspectProgramFile(const std::string& path) {
  const std::string missing = "binary tidak ditemukan: " + path;
  // O_NONBLOCK: a FIFO put in the program's place is reported, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(missing);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("Bukan berkas program biasa: " + path);
  }
  if (othersCanWrite(st)) return fail(othersMessage(path));

  // The folder the path names and, through links, the folder of the file that runs: who can
  // replace the entry can replace the program.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(missing);
  const std::string resolved(real);
  std::free(real);
  for (const std::string& folder : {folderOf(path), folderOf(resolved)}) {
    struct stat ds {};
    if (::stat(folder.c_str(), &ds) != 0) return fail(missing);
    if (othersCanWrite(ds)) return fail(othersMessage(folder));
  }

  return digestProgramFile(path, [fd](char* buf, std::size_t size) -> std::int64_t {
    for (;;) {
      const ssize_t n = ::read(fd, buf, size);
      if (n >= 0 || errno != EINTR) return n < 0 ? -1 : n;
    }
  });
}

}  // namespace orvanlink::app
