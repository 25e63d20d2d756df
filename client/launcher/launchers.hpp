#pragma once
// Launch internals: the start procedure shared by every tool and the eight tool launchers.

#include <chrono>
#include <cstdint>

#include "orvanlink/launcher/launcher.hpp"
#include "proc.hpp"

namespace orvanlink::launcher {

// Gives the command the start attributes of every launched child: hidden first window, no
// console, a new process group (on POSIX: a new session).
void setPlatformProcAttr(Command& cmd);

// Gives the command the start attributes of a program the user types into: a shown console
// window of its own (on POSIX: a new session; the terminal program makes the window).
void setConsoleProcAttr(Command& cmd);

// Starts the command without waiting and registers it with the tracker.
Result<int64_t> startDetached(Command& cmd, ProcessTracker& tracker);

Result<LaunchResult> launchAnyDesk(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchRustDesk(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchUltraViewer(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchTeamViewer(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchRDP(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchVNC(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchSSH(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchGeneric(ProcessTracker& tracker, const LaunchRequest& req);

// How long a stored Remote Desktop credential lives before it is deleted (5 seconds). Tests
// shorten it; a launch uses the value current when it starts.
void setCredentialLifetime(std::chrono::milliseconds d);
std::chrono::milliseconds credentialLifetime();

}  // namespace orvanlink::launcher
