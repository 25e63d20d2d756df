#pragma once
// Launch internals: the start procedure shared by every tool and the eight tool launchers.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/launcher/launcher.hpp"
#include "proc.hpp"

namespace orvanlink::launcher {

// Gives the command the start attributes of every launched child: no console, a new process
// group (on POSIX: a new session). The first window's show state stays the program's own.
void setPlatformProcAttr(Command& cmd);

// Gives the command the start attributes of a program the user types into: a shown console
// window of its own (on POSIX: a new session; the terminal program makes the window).
void setConsoleProcAttr(Command& cmd);

// Starts the command without waiting and registers it with the tracker.
Result<int64_t> startDetached(Command& cmd, ProcessTracker& tracker);

// The request's held program when `exe` is the path it was checked at (the launcher starts that
// file), else none.
std::shared_ptr<const HeldProgram> heldProgram(const LaunchRequest& req, std::string_view exe);

Result<LaunchResult> launchAnyDesk(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchRustDesk(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchUltraViewer(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchTeamViewer(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchRdp(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchVnc(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchSsh(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchGeneric(ProcessTracker& tracker, const LaunchRequest& req);

// The lookups behind GetToolKinds, each the one its kind's launch makes (FindFunction): an
// installed program (resolveExe), the system's own client (always there), SSH's client and
// window, a VNC viewer (the launch falls back to the bare name on the search path), and none
// at all for a custom program, whose path each entry brings.
Result<void> findInstalled(std::string_view key, std::string_view exePath);
Result<void> findAlways(std::string_view key, std::string_view exePath);
Result<void> findSsh(std::string_view key, std::string_view exePath);
Result<void> findVnc(std::string_view key, std::string_view exePath);

// Linux counterparts of the kinds whose Windows tools do not exist there: Remote Desktop
// through FreeRDP, VNC with the password handed over in a file, and UltraViewer, which has
// no Linux build.
#ifndef _WIN32
Result<LaunchResult> launchRdpFreeRdp(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchVncViewer(ProcessTracker& tracker, const LaunchRequest& req);
Result<LaunchResult> launchUltraViewerUnavailable(ProcessTracker& tracker,
                                                  const LaunchRequest& req);
Result<void> findUltraViewerUnavailable(std::string_view key, std::string_view exePath);
Result<void> findFreeRdp(std::string_view key, std::string_view exePath);
// How long a VNC password file may wait for the viewer to read it (60 seconds). Tests
// shorten it.
void setPasswordFileLimit(std::chrono::milliseconds d);
#endif

// Shared by the launchers: the password as every display line shows it, the arguments joined
// with single spaces, a text in double quotes, and the start with the common result fields
// (on failure the error is the tool's format with the start error's text appended).
inline constexpr std::string_view kMask = "********";
std::string joinArgs(const std::vector<std::string>& args);
std::string quoted(std::string_view s);
Result<LaunchResult> startAndReport(Command& cmd, ProcessTracker& tracker,
                                    std::string_view failPrefix, std::string app,
                                    std::string_view injectMethod);

// How long a stored Remote Desktop credential is kept after the client has started (30
// seconds). Tests shorten it; a launch uses the value current when it starts.
void setCredentialLifetime(std::chrono::milliseconds d);
std::chrono::milliseconds credentialLifetime();

}  // namespace orvanlink::launcher
