// POSIX process facility: posix_spawn in a new session, close-on-exec everywhere, standard
// input fed from a pipe by a background thread so a large input cannot block the caller.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "proc.hpp"
#include "tools.hpp"

extern char** environ;

namespace orvanlink::launcher {
namespace {

std::string errText(int err) {
  return std::generic_category().message(err);
}

class PosixProcess final : public Process {
 public:
  PosixProcess(std::chrono::steady_clock::time_point started, pid_t pid, std::thread feeder)
      : Process(started), pid_(pid), feeder_(std::move(feeder)) {}

  ~PosixProcess() override {
    // The feeder owns its descriptor and data; it ends when the child closes or exits.
    if (feeder_.joinable()) feeder_.detach();
  }

  int64_t pid() const override { return pid_; }

  Result<int> wait() override {
    std::lock_guard wl(waitMu_);
    {
      std::lock_guard l(mu_);
      if (reaped_) return code_;
    }
    // Wait without reaping: while the child is a zombie its identifier cannot be reused, so
    // terminate() (which checks reaped_ under mu_) can never signal a stranger.
    siginfo_t si{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    int werr = rc < 0 ? errno : 0;
    {
      std::lock_guard l(mu_);
      if (werr == 0) {
        int status = 0;
        pid_t r;
        do {
          r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
          code_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
        }
      }
      reaped_ = true;
    }
    if (feeder_.joinable()) feeder_.join();
    if (werr != 0) return fail("gagal menunggu proses: " + errText(werr), werr);
    return code_;
  }

  Result<void> terminate() override {
    std::lock_guard l(mu_);
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) < 0)
      return fail("gagal menghentikan proses: " + errText(errno), errno);
    return {};
  }

 private:
  const pid_t pid_;
  std::thread feeder_;
  std::mutex waitMu_;  // one waiter at a time
  std::mutex mu_;      // guards reaped_ and code_ against terminate()
  bool reaped_ = false;
  int code_ = -1;
};

struct SpawnGuard {
  posix_spawn_file_actions_t fa{};
  posix_spawnattr_t attr{};
  bool faInit = false, attrInit = false;
  ~SpawnGuard() {
    if (faInit) posix_spawn_file_actions_destroy(&fa);
    if (attrInit) posix_spawnattr_destroy(&attr);
  }
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A child that exits without reading makes the write fail with EPIPE; SIGPIPE is blocked on
// this thread so it cannot end the program.
void feedStdin(int fd, std::string& data) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  // The input is usually a password: the child has its copy now.
  wipe(data);
  // A SIGPIPE left pending on this thread is discarded when the thread ends.
}

Result<std::shared_ptr<Process>> startProcess(const Command& cmd) {
  if (cmd.exe.empty()) return fail("nama program kosong", ENOENT);
  if (cmd.exe.find('\0') != std::string::npos) return fail("nama program berisi NUL", EINVAL);
  for (const auto& a : cmd.args) {
    if (a.find('\0') != std::string::npos) return fail("argumen berisi NUL", EINVAL);
  }

  SpawnGuard g;
  if (int e = posix_spawn_file_actions_init(&g.fa); e != 0) return fail(errText(e), e);
  g.faInit = true;
  if (int e = posix_spawnattr_init(&g.attr); e != 0) return fail(errText(e), e);
  g.attrInit = true;

  int pipeFd[2] = {-1, -1};
  if (cmd.stdinData) {
    if (::pipe2(pipeFd, O_CLOEXEC) < 0) return fail(errText(errno), errno);
  }
  auto closePipe = [&] {
    closeFd(pipeFd[0]);
    closeFd(pipeFd[1]);
  };

  int e = 0;
  if (cmd.stdinData) {
    // dup2 onto 0 clears close-on-exec on the child's copy only.
    e = posix_spawn_file_actions_adddup2(&g.fa, pipeFd[0], 0);
  } else {
    e = posix_spawn_file_actions_addopen(&g.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (e == 0) e = posix_spawn_file_actions_addopen(&g.fa, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&g.fa, 1, 2);
  // Descriptors that other libraries opened without close-on-exec must not reach the tool.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&g.fa, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  const bool detached =
      cmd.attrs.present && (cmd.attrs.creationFlags &
                            (kDetachedProcess | kCreateNewConsole | kCreateNewProcessGroup)) != 0;
  if (detached) flags |= POSIX_SPAWN_SETSID;  // outlives us, no controlling terminal
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (e == 0) e = posix_spawnattr_setflags(&g.attr, flags);
  if (e == 0) e = posix_spawnattr_setsigmask(&g.attr, &none);
  // Signals this program ignores (SIGPIPE, say) are back to their defaults in the tool.
  if (e == 0) e = posix_spawnattr_setsigdefault(&g.attr, &all);
  if (e != 0) {
    closePipe();
    return fail(errText(e), e);
  }

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.exe.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A bare name is looked up in the absolute folders of PATH only: an empty or relative entry
  // names the current folder (or one below it), where a dropped file could stand in for the
  // tool. posix_spawnp would search those too.
  std::string file = cmd.exe;
  if (file.find('/') == std::string::npos) {
    auto found = findOnSearchPath(file);
    if (!found) {
      closePipe();
      return fail(cmd.exe + ": tidak ditemukan di PATH", ENOENT);
    }
    file = std::move(*found);
  }
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  // glibc reports a failed exec as the result of posix_spawn itself.
  e = posix_spawn(&pid, file.c_str(), &g.fa, &g.attr, argv.data(), environ);
  closeFd(pipeFd[0]);
  if (e != 0) {
    closeFd(pipeFd[1]);
    return fail(cmd.exe + ": " + errText(e), e);
  }

  std::thread feeder;
  if (cmd.stdinData) {
    int wfd = pipeFd[1];
    pipeFd[1] = -1;
    try {
      // The thread's own copy, on the heap so that handing it to the thread moves it whole.
      feeder = std::thread(
          [wfd, input = secretText(*cmd.stdinData)]() mutable { feedStdin(wfd, input); });
    } catch (const std::system_error&) {
      // No thread: write what fits without blocking; the child sees end of input after it.
      int fl = ::fcntl(wfd, F_GETFL);
      ::fcntl(wfd, F_SETFL, fl | O_NONBLOCK);
      std::string input = secretText(*cmd.stdinData);
      feedStdin(wfd, input);
    }
  }
  return std::make_shared<PosixProcess>(started, pid, std::move(feeder));
}

}  // namespace orvanlink::launcher
