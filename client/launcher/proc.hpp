#pragma once
// The platform's process facility: start a program by path or by bare name (looked up in the
// search path) with an argument list, optionally feeding bytes to its standard input; wait for
// it; terminate it. Standard output and error go to the null device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::launcher {

// Windows start attributes. On Windows they become the process-creation flags; the show state
// of the child's first window is never set, so a program's window opens the way the program
// itself asks (a show state from us would override its first ShowWindow). On POSIX the detached
// and new-console flags mean a new session (no controlling terminal).
struct StartAttrs {
  bool present = false;
  uint32_t creationFlags = 0;
};

inline constexpr uint32_t kDetachedProcess = 0x8;
// A console window of the child's own, for a program the user types into: its standard
// handles are the new console's (not the null device or a pipe) and it inherits no handle of
// ours. Never together with kDetachedProcess, which Windows refuses with it.
inline constexpr uint32_t kCreateNewConsole = 0x10;
inline constexpr uint32_t kCreateNewProcessGroup = 0x200;

// A prepared command: what to start and how. Arguments and input may hold a password: every
// copy wipes them when it goes (build a secret argument with secretText, so that moving it
// leaves no copy behind).
struct Command {
  std::string exe;                       // a path (contains a separator) or a bare name
  std::vector<std::string> args;         // the arguments after the program name, passed as is
  std::optional<std::string> stdinData;  // bytes for standard input; none: the null device
  StartAttrs attrs;
  // When set, the file that starts: exe is its path as checked (and the name the command line
  // shows). POSIX starts the held descriptor itself; Windows starts the path while the handle
  // keeps the file from being changed, and refuses if the path no longer names that file.
  std::shared_ptr<const HeldProgram> file;

  Command() = default;
  Command(const Command&) = default;
  Command(Command&&) noexcept = default;
  // Assigning over a command would drop its old arguments unwiped.
  Command& operator=(const Command&) = delete;
  Command& operator=(Command&&) = delete;
  ~Command() {
    for (auto& a : args) wipe(a);
    if (stdinData) wipe(*stdinData);
  }
};

// A started child process. wait() and terminate() may run at the same time on different
// threads; terminate() never signals a process that wait() has already released.
class Process {
 public:
  virtual ~Process() = default;
  virtual int64_t pid() const = 0;
  // Taken just before the process was started, so that a runtime counted from it covers the
  // whole life of the process, however late its starter gets to register it.
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  // Blocks until the process has exited and any standard-input delivery has finished, then
  // releases the process. Returns the exit code (128 + signal number for a signal).
  virtual Result<int> wait() = 0;
  // Forcibly ends the process (SIGKILL; on Windows exit code 1). Errors are reported but
  // callers may ignore them.
  virtual Result<void> terminate() = 0;

 protected:
  Process() = default;
  explicit Process(std::chrono::steady_clock::time_point startedAt) : startedAt_(startedAt) {}

 private:
  std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
};

// Starts the command without waiting for it. A program that cannot be started (missing, a
// folder, not executable) is an error, never a process.
Result<std::shared_ptr<Process>> startProcess(const Command& cmd);

#ifdef _WIN32
// ERROR_ELEVATION_REQUIRED (winerror.h), which the mingw-w64 headers of Debian 12 lack.
inline constexpr unsigned long kElevationRequired = 740;

// The error of a start that CreateProcessW refused with `code`, for the program shown as `shown`:
// the system's text, or for a program whose manifest asks for administrator rights
// (ERROR_ELEVATION_REQUIRED, which CreateProcessW never elevates) the reason in Indonesian.
Error startError(const std::string& shown, unsigned long code);
#else
// The standard-input feeder: writes all of `data` to `fd`, closes it and wipes `data`.
void feedStdin(int fd, std::string& data);
#endif

}  // namespace orvanlink::launcher
