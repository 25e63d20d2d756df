// Linux launchers for the kinds whose Windows tools do not exist there: Remote Desktop through
// FreeRDP with the password on its standard input, VNC through a viewer that reads the
// password from a private file, and UltraViewer, which has no Linux build.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "launchers.hpp"
#include "orvanlink/common/env.hpp"
#include "orvanlink/launcher/host.hpp"
#include "rdp_delegation.hpp"
#include "tools.hpp"
#include "vnc_password.hpp"

namespace orvanlink::launcher {
namespace {

std::atomic<int64_t> gPasswordFileLimitMs{60000};

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// A VNC password file in a folder of its own (0700) that only this user can enter; the file
// is created exclusively with mode 0600.
struct PasswordFile {
  std::string dir, path;
  void remove() {
    if (!path.empty()) ::unlink(path.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
    path.clear();
    dir.clear();
  }
};

std::string privateTempBase() {
  // The user's runtime folder lives in memory and belongs to the user alone.
  if (auto run = getEnvUtf8("XDG_RUNTIME_DIR"); run && run->starts_with('/')) {
    struct stat st {};
    if (::stat(run->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
      return *run;
    }
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

Result<PasswordFile> writePasswordFile(std::string_view password) {
  PasswordFile f;
  std::string templ = joinPath(privateTempBase(), "orvanlink-vnc-XXXXXX");
  if (::mkdtemp(templ.data()) == nullptr) {
    return fail("gagal membuat folder password VNC: " + std::generic_category().message(errno),
                errno);
  }
  f.dir = templ;
  const std::string path = joinPath(f.dir, "passwd");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    f.remove();
    return fail("gagal membuat file password VNC: " + std::generic_category().message(err), err);
  }
  f.path = path;
  auto bytes = vncObscuredPassword(password);
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ok && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    f.remove();
    return fail("gagal menulis file password VNC: " + std::generic_category().message(err), err);
  }
  return f;
}

bool processGone(int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH;
}

// Removes the password file as soon as someone has read it and closed it again (the viewer
// reads it when the server asks for the password, which may be well after the start), when
// the viewer has gone without reading it, or at the latest after the limit.
void removeAfterRead(PasswordFile file, int inotifyFd, int64_t pid) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gPasswordFileLimitMs.load());
  while (std::chrono::steady_clock::now() < deadline) {
    if (inotifyFd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      pollfd p{inotifyFd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
        bool read = false;
        for (ssize_t off = 0; n > 0 && off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          read = read || (ev->mask & IN_CLOSE_NOWRITE) != 0;
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (read) break;
      }
    }
    if (processGone(pid)) break;
  }
  file.remove();
  if (inotifyFd >= 0) ::close(inotifyFd);
}

}  // namespace

void setPasswordFileLimit(std::chrono::milliseconds d) {
  gPasswordFileLimitMs = d.count();
}

Result<LaunchResult> launchUltraViewerUnavailable(ProcessTracker&, const LaunchRequest&) {
  return fail("UltraViewer tidak tersedia untuk Linux: buka perangkat ini dari Windows");
}

Result<void> findUltraViewerUnavailable(std::string_view /*key*/, std::string_view /*exePath*/) {
  return fail("UltraViewer tidak tersedia untuk Linux");
}

Result<void> findFreeRdp(std::string_view key, std::string_view exePath) {
  const bool found = trimSpace(exePath).empty() ? findLinuxInstall("RDP").has_value()
                                                : resolveExe(key, exePath).has_value();
  if (found) return {};
  return fail("FreeRDP (xfreerdp3 / xfreerdp) tidak ditemukan di komputer ini");
}

// FreeRDP takes the password on its standard input, never from a store.
SavedCredentialDelegation savedCredentialDelegation() {
  return {};
}

// FreeRDP takes the password on its standard input: nothing is stored to release.
void releaseStoredCredentials() {}

std::size_t removeLeftoverCredentials() {
  return 0;
}

Result<LaunchResult> launchRdpFreeRdp(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string host = cleanId(req.remoteId);
  if (auto ok = parseHostTarget("rdp", host); !ok) return std::unexpected(ok.error());
  // FreeRDP reads the password as one line of its standard input.
  if (hasLineBreak(req.password)) {
    return fail("password berisi baris baru (CR/LF) dan tidak dapat dikirim lewat input standar");
  }
  std::string user(trimSpace(req.username));
  if (user.empty()) user = "Administrator";
  std::string exe;
  if (!trimSpace(req.exePath).empty()) {
    auto found = resolveExe("rdp", req.exePath);
    if (!found) return std::unexpected(found.error());
    exe = *found;
  } else if (auto found = findLinuxInstall("RDP")) {
    exe = *found;
  } else {
    return fail(
        "FreeRDP (xfreerdp3 / xfreerdp) tidak ditemukan. Pasang paket freerdp3-x11 atau "
        "freerdp2-x11, atau atur path binary di menu Path .exe");
  }

  // The password never goes on the command line, where every user of the machine could read
  // it: with /from-stdin and no /p: FreeRDP asks for it on its standard input, and with the
  // user given that is the only line it reads.
  Command cmd;
  cmd.exe = exe;
  cmd.args = {"/v:" + host, "/u:" + user};
  if (!req.password.empty()) {
    cmd.args.emplace_back("/from-stdin");
    cmd.stdinData = secretText(req.password, "\n");
  }
  const std::string shown = joinArgs(cmd.args);
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal membuka FreeRDP: ", "RDP",
                          "Stdin Pipe (/from-stdin) -> FreeRDP");
  if (!r) return r;
  r->cliCmd = launcher::quoted(exe) + " " + shown;
  r->shellCmd =
      req.password.empty() ? r->cliCmd : "echo \"" + std::string(kMask) + "\" | " + r->cliCmd;
  return r;
}

Result<LaunchResult> launchVncViewer(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string host = cleanId(req.remoteId);
  // The viewer reads "Name=Value" as a parameter (via= runs a command) and a path as a
  // configuration file: only a host with its display or port passes.
  if (auto ok = parseHostTarget("vnc", host); !ok) return std::unexpected(ok.error());
  auto exe = resolveExe("vnc", req.exePath);
  Command cmd;
  cmd.exe = exe ? *exe : "vncviewer";
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {host};

  PasswordFile file;
  int inotifyFd = -1;
  if (!req.password.empty()) {
    auto written = writePasswordFile(req.password);
    if (!written) return std::unexpected(written.error());
    file = std::move(*written);
    // Watching starts before the viewer does, so its read cannot be missed.
    inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd >= 0 && ::inotify_add_watch(inotifyFd, file.path.c_str(), IN_CLOSE_NOWRITE) < 0) {
      ::close(inotifyFd);
      inotifyFd = -1;
    }
    cmd.args.emplace_back("-passwd");
    cmd.args.push_back(file.path);
  }
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan VNC Viewer: ", "VNC",
                          file.path.empty() ? "VNC Viewer CLI (password diminta di UI viewer)"
                                            : "VNC Password File (0600, dihapus setelah dibaca)");
  if (!r) {
    file.remove();
    if (inotifyFd >= 0) ::close(inotifyFd);
    return r;
  }
  if (!file.path.empty()) {
    try {
      std::thread(removeAfterRead, file, inotifyFd, r->pid).detach();
    } catch (const std::system_error&) {
      // No thread: the viewer may not have read it yet, but the file must not outlive us.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      file.remove();
      if (inotifyFd >= 0) ::close(inotifyFd);
    }
  }
  r->shellCmd = launcher::quoted(cmd.exe) + " " + joinArgs(cmd.args);
  r->cliCmd = r->shellCmd;
  return r;
}

}  // namespace orvanlink::launcher
