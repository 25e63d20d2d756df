// An approved program's file on POSIX: one descriptor for the checks and the digest, kept open
// for the launch, which starts that very file.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>

#include "approval.hpp"

namespace orvanlink::app {

namespace {

// The most links followed on the way to the file, as the kernel's own limit.
constexpr int kMaxLinks = 40;

bool ownedByUsOrRoot(const struct stat& st) {
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Whether someone other than this user (and root) could change what `st` describes.
bool othersCanWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !ownedByUsOrRoot(st);
}

// Whether nobody but this user and root can replace `entry` in the folder `folder`. The folder
// that holds the program (or the link the path names) must be writable by them alone: others
// could otherwise put files beside the program that it reads. A folder further up may be a
// shared one with the sticky bit (/tmp), where only an entry's owner can rename or remove it.
bool holdsSafely(const struct stat& folder, const struct stat& entry, bool programsFolder) {
  if (!ownedByUsOrRoot(folder)) return false;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return !programsFolder && (folder.st_mode & S_ISVTX) != 0 && ownedByUsOrRoot(entry);
}

std::string othersMessage(const std::string& what) {
  return "Program dapat diubah oleh pengguna lain dan tidak dapat dijalankan dari katalog: " + what;
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Walks the path from the root as the system resolves it, links included, and checks the folder
// that holds each entry on the way: whoever can replace any of them can replace the program.
// Returns the program's status as the walk found it, or the refusal.
Result<struct stat> walkTo(const std::string& path) {
  const std::string missing = "binary tidak ditemukan: " + path;
  if (path.empty() || path.front() != '/') return fail(missing);
  std::deque<std::string> pending = components(path);
  std::string folder = "/";
  struct stat folderSt {};
  if (::stat("/", &folderSt) != 0) return fail(missing);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Its folders were checked on the way down.
      folder = parentOf(folder);
      if (::stat(folder.c_str(), &folderSt) != 0) return fail(missing);
      continue;
    }
    const std::string entry = join(folder, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return fail(missing);
    const bool last = pending.empty();
    if (S_ISLNK(st.st_mode)) {
      if (!holdsSafely(folderSt, st, last)) return fail(othersMessage(folder));
      if (++links > kMaxLinks) return fail(missing);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return fail(missing);
      target.resize(static_cast<std::size_t>(n));
      std::deque<std::string> more = components(target);
      pending.insert(pending.begin(), more.begin(), more.end());
      if (target.front() == '/') {
        folder.assign(1, '/');
        if (::stat("/", &folderSt) != 0) return fail(missing);
      }
      continue;
    }
    if (S_ISDIR(st.st_mode) && !last) {
      if (!holdsSafely(folderSt, st, false)) return fail(othersMessage(folder));
      folder = entry;
      folderSt = st;
      continue;
    }
    if (!last) return fail(missing);
    if (!holdsSafely(folderSt, st, true)) return fail(othersMessage(folder));
    return st;
  }
  return fail(missing);
}

}  // namespace

Result<ProgramFile> inspectProgramFile(const std::string& path) {
  const std::string missing = "binary tidak ditemukan: " + path;
  // O_NONBLOCK: a FIFO put in the program's place is reported, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(missing);
  auto held = std::make_shared<const launcher::HeldProgram>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("Bukan berkas program biasa: " + path);
  }
  if (othersCanWrite(st)) return fail(othersMessage(path));

  auto walked = walkTo(path);
  if (!walked) return std::unexpected(walked.error());
  // The walk must have reached the file that is open: a path changed in between is not judged.
  if (walked->st_dev != st.st_dev || walked->st_ino != st.st_ino) {
    return fail("Berkas program berubah saat diperiksa: " + path);
  }

  auto file = digestProgramFile(path, [fd](char* buf, std::size_t size) -> std::int64_t {
    for (;;) {
      const ssize_t n = ::read(fd, buf, size);
      if (n >= 0 || errno != EINTR) return n < 0 ? -1 : n;
    }
  });
  if (!file) return file;
  file->held = std::move(held);
  return file;
}

}  // namespace orvanlink::app
