#pragma once
// The remote-tool launcher: turns a tool named in free text into one of eight tool kinds,
// starts that tool detached with the password handed over the way the tool accepts it, and
// keeps track of the started processes so that they can be terminated later by identifier.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"

namespace orvanlink::launcher {

class Process;  // a started child process (proc.hpp)

// Canonical tool key ("anydesk", "ultraviewer", "teamviewer", "rustdesk", "rdp", "vnc", "ssh",
// "custom") of a tool named in free text.
std::string canonicalApp(std::string_view appType);
// The same key as a view of the launcher's own table (valid for the whole run).
std::string_view toolKindKey(std::string_view appType);

// Display name ("AnyDesk", ..., "Custom") of a tool named in any form; the keys of the
// exe_paths setting.
std::string displayName(std::string_view appType);

// One tool kind as the page shows it, and whether this computer can start it now.
struct ToolKindView {
  std::string key;          // canonicalApp's key
  std::string displayName;  // displayName's text, also the cards' label
  std::string icon;         // the icon the page shows for the kind
  std::string colour;       // a colour word the page maps to its own classes
  bool takesHost = false;   // the remote ID is a host name or address (RDP, VNC, SSH)
  bool available = false;   // a launch would find the kind's program now
  std::string reason;       // why not (Indonesian), empty when available
};

// Every kind in a fixed order (AnyDesk, UltraViewer, TeamViewer, RustDesk, RDP, VNC, SSH,
// Custom). `available` comes from the lookup the kind's launch makes, with the user's own
// path for it from `exePaths` (keyed by display name, as the exe_paths setting is) when an
// entry brings none; a custom program is always available (each entry names its own).
std::vector<ToolKindView> toolKinds(const std::map<std::string, std::string>& exePaths);

// The remote ID or host exactly as a launch of the tool `appType` hands it over (SSH: trimmed;
// every other tool: with every space removed), or the launcher's error when the launch would
// refuse it: for Remote Desktop, VNC and SSH anything outside the host grammar (host.hpp),
// for the other tools an ID a tool could read as an option or one holding white space or
// control characters. Such a target is never started, so nothing else may contact it either.
Result<std::string> remoteTarget(std::string_view appType, std::string_view remoteId);

// A program file its caller opened and checked (a catalog program the user approved), held
// open until the launch has started it: a launch given one starts this very file, not whatever
// its path names by then. On POSIX an open descriptor; on Windows a handle opened without write
// or delete sharing, so that nobody can change, replace or rename the file while it is held.
// Closed when the last owner lets it go.
class HeldProgram {
 public:
#ifdef _WIN32
  using Native = void*;  // a HANDLE
#else
  using Native = int;
#endif
  explicit HeldProgram(Native handle) noexcept : h_(handle) {}
  ~HeldProgram();
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;
  Native native() const noexcept {
    return h_;
  }

 private:
  Native h_;
};

// One launch's input; every field is UTF-8 text and may be empty.
struct LaunchRequest {
  std::string appType;    // the tool in free text
  std::string remoteId;   // remote ID, host name or address
  std::string username;   // RDP and SSH only
  std::string password;   // plain text; handed to the tool, never shown
  std::string exePath;    // explicit executable; empty: the launcher finds it
  std::string extraArgs;  // further arguments, split at white space
  // exePath's file as the caller checked it, when it did: the launch starts that file.
  std::shared_ptr<const HeldProgram> program = nullptr;
};

// One successful launch's output. The password appears in none of these fields.
struct LaunchResult {
  int64_t pid = 0;           // as registered with the tracker
  std::string app;           // display name, or the file name of a custom executable
  std::string exePath;       // what was started (a path or a bare name)
  std::string shellCmd;      // the whole launch as one shell-style line, password masked
  std::string injectMethod;  // how the credential reaches the tool (a label)
  std::string cliCmd;        // the started command line for display, password masked
  std::string note;          // what the user should know about this launch (Indonesian), or empty
};

// How a tracked process ended, as its waiter saw it.
struct ProcessExit {
  int64_t pid = 0;
  // The exit code; on POSIX 128 + the signal number when a signal ended the process (as a
  // shell reports it), on Windows the process's exit code. Empty when the wait itself failed.
  std::optional<int> status;
  std::chrono::milliseconds runtime{0};  // from registration until the process had ended
  bool killed = false;                   // kill() ended it (or was asked to, as it ended)
};

// Told of every tracked process that ends, on that process's waiter thread, after the
// process has left the table.
using ExitListener = std::function<void(const ProcessExit&)>;

// The process tracker: the started tools that are still running, by process identifier.
// Waiters keep the tracker's state alive, so a ProcessTracker may be destroyed while tools run.
class ProcessTracker {
 public:
  ProcessTracker();
  ~ProcessTracker();
  ProcessTracker(const ProcessTracker&) = delete;
  ProcessTracker& operator=(const ProcessTracker&) = delete;

  // Terminates a tracked process; false when the identifier is not tracked.
  bool kill(int64_t pid);
  // Number of tracked processes.
  std::size_t count() const;
  // Identifiers of the tracked processes, in no particular order.
  std::vector<int64_t> list() const;

  // Adds a listener for process ends; returns the key that removes it.
  uint64_t addExitListener(ExitListener listener);
  // Removes a listener. Once this returns it is not running and is never called again, so its
  // owner may go away; a listener must not add or remove listeners itself.
  void removeExitListener(uint64_t key);

  // Registers a process that has just been started and starts its waiter, which removes the
  // entry when the process exits and then tells the listener. Used by the launchers; returns
  // the process identifier.
  int64_t track(std::shared_ptr<Process> proc);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// The Remote Desktop credentials this program stores for its launches (Windows; elsewhere none
// is stored). releaseStoredCredentials deletes every one now, whatever launch still holds it
// (shut-down, sign-out: no password may stay behind for whoever uses the computer next).
// removeLeftoverCredentials deletes, at start, those a run that ended early left behind, never
// one the user stored or one another running copy of the program still holds, and returns how
// many went.
void releaseStoredCredentials();
std::size_t removeLeftoverCredentials();

// Opens the tool of `req` and registers it with `tracker`. Fails with the tool's error text;
// on failure nothing is started and nothing is registered.
Result<LaunchResult> launch(ProcessTracker& tracker, const LaunchRequest& req);

}  // namespace orvanlink::launcher
