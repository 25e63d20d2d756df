// POSIX process facility: posix_spawn in a new session, close-on-exec everywhere, standard
// input fed from a pipe by a background thread so a large input cannot block the caller. A
// program held open since its check starts from that descriptor (execveat in a child of our
// own, with the same start attributes), so a file put at its path in between never runs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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

// A descriptor of our own at 3 or above (close-on-exec), so that setting up the child's standard
// descriptors cannot overwrite it; `fd` itself is left as it is.
int copyAboveStandard(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// What a child started from a held descriptor does before it becomes the program.
struct HeldStart {
  int file = -1;        // the held program, at 3 or above
  bool script = false;  // "#!": the interpreter reads the file through /dev/fd/<file>
  int input = -1;       // becomes standard input
  int output = -1;      // becomes standard output and error
  bool newSession = false;
  char* const* argv = nullptr;
  int report = -1;  // the errno of a failed step goes here; closed by a successful exec
};

// The child tells why it could not become the program, and ends.
[[noreturn]] void reportAndExit(int report, int err) {
  ssize_t n;
  do {
    n = ::write(report, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// The child's side, between fork and exec: only calls that are safe there in a threaded program.
[[noreturn]] void becomeHeld(const HeldStart& s) {
  auto failWith = [&s](int err) { reportAndExit(s.report, err); };
  // Every signal back to its default, as posix_spawn's POSIX_SPAWN_SETSIGDEF does: an ignored
  // one would stay ignored in the program.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (s.newSession && ::setsid() < 0) failWith(errno);
  if (::dup2(s.input, 0) < 0 || ::dup2(s.output, 1) < 0 || ::dup2(1, 2) < 0) failWith(errno);
  // Nothing else of ours reaches the program; a script's interpreter needs its file open.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) failWith(errno);
  if (s.script && ::fcntl(s.file, F_SETFD, 0) < 0) failWith(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execveat(s.file, "", s.argv, environ, AT_EMPTY_PATH);
  reportAndExit(s.report, errno);
}

// Starts the program open at `held` in a child of our own; `held` and `input` stay the caller's.
Result<pid_t> startHeld(int held, int input, bool newSession, char* const* argv,
                        const std::string& shown) {
  std::array<char, 2> magic{};
  const bool script =
      ::pread(held, magic.data(), magic.size(), 0) == 2 && magic[0] == '#' && magic[1] == '!';
  HeldStart s;
  s.script = script;
  s.newSession = newSession;
  s.argv = argv;
  int file = copyAboveStandard(held);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int nullCopy = null >= 0 ? copyAboveStandard(null) : -1;
  closeFd(null);
  int in = input >= 0 ? copyAboveStandard(input) : -1;
  int report[2] = {-1, -1};
  auto closeAll = [&] {
    closeFd(file);
    closeFd(nullCopy);
    closeFd(in);
    closeFd(report[0]);
    closeFd(report[1]);
  };
  if (file < 0 || nullCopy < 0 || (input >= 0 && in < 0) || ::pipe2(report, O_CLOEXEC) < 0) {
    const int err = errno;
    closeAll();
    return fail(shown + ": " + errText(err), err);
  }
  s.file = file;
  s.input = in >= 0 ? in : nullCopy;
  s.output = nullCopy;
  s.report = report[1];

  // No handler of ours may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) becomeHeld(s);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  closeFd(report[1]);
  if (pid < 0) {
    closeAll();
    return fail(shown + ": " + errText(forkErr), forkErr);
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  closeAll();
  if (n == static_cast<ssize_t>(sizeof err)) {
    // The child never became the program: reap it here, nobody else knows of it.
    pid_t r;
    do {
      r = ::waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
    return fail(shown + ": " + errText(err), err);
  }
  return pid;
}

}  // namespace

HeldProgram::~HeldProgram() {
  if (h_ >= 0) ::close(h_);
}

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

  pid_t pid = 0;
  auto started = std::chrono::steady_clock::now();
  if (cmd.file) {
    auto held = startHeld(cmd.file->native(), cmd.stdinData ? pipeFd[0] : -1, detached, argv.data(),
                          cmd.exe);
    closeFd(pipeFd[0]);
    if (!held) {
      closeFd(pipeFd[1]);
      return std::unexpected(held.error());
    }
    pid = *held;
  } else {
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
    started = std::chrono::steady_clock::now();
    // glibc reports a failed exec as the result of posix_spawn itself.
    e = posix_spawn(&pid, file.c_str(), &g.fa, &g.attr, argv.data(), environ);
    closeFd(pipeFd[0]);
    if (e != 0) {
      closeFd(pipeFd[1]);
      return fail(cmd.exe + ": " + errText(e), e);
    }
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
