#pragma once
// The launches part of App: starting a tool (Launch), the tools started that still run
// (GetProcesses, KillProcess), the app:process events of their starts and ends, and the
// approvals of program paths that come from the catalog.
//
// One lock, toolsMu_: the started tools, and the ends that came before their launch returned.
// Taken by the tracker's exit listener (a waiter thread) and by launch around the events, on
// its own or before Published's; emitting under it keeps each tool's start event before its end
// event.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanlink/app/app.hpp"
#include "published.hpp"

namespace orvanlink::app::detail {

class Launches {
 public:
  // Listens to the tracker's process ends until destroyed. While `locked` says so, the events
  // say only that something changed (kProcessChanged).
  Launches(const Published& pub, std::shared_ptr<launcher::ProcessTracker> tracker,
           std::function<bool()> locked = {});
  ~Launches();
  Launches(const Launches&) = delete;
  Launches& operator=(const Launches&) = delete;

  // A program path from the catalog (customPath) must be a full path, and runs only when it
  // equals the user's own exe_paths entry for the tool, or this user approved it for this tool
  // kind and the file is still the one approved (same size and SHA-256, and still safe to run);
  // otherwise nothing is started and the error starts with kUnapprovedPathPrefix, or with
  // kChangedPathPrefix when the file changed. An empty customPath takes the user's exe_paths
  // entry, which needs no approval; so does Remote Desktop always, which never runs a program
  // the catalog names.
  Result<LaunchInfo> launch(std::string_view deviceId, std::string_view name,
                            std::string_view appType, std::string_view host,
                            std::string_view username, std::string_view password,
                            std::string_view customPath);
  // The tool kinds and whether this computer can start each, by the lookup a launch makes
  // (the user's exe_paths included).
  std::vector<launcher::ToolKindView> toolKinds();
  bool killProcess(int64_t pid);
  // The tools launch started that still run, oldest first.
  std::vector<RunningTool> getProcesses();
  Result<ExeCheck> testExePath(std::string_view path);
  // Approve the catalog program at `path` (trimmed) for the tool kind of `appType`, bound to the
  // file as it is now; or withdraw every approval of a path. Approving takes only a full local
  // path whose text hides nothing and whose file no other user can change. Both return the
  // approvals after the change.
  Result<std::vector<settings::Approval>> approvePath(std::string_view path,
                                                      std::string_view appType);
  Result<std::vector<settings::Approval>> revokePath(std::string_view path);

  // The Remote Desktop credentials stored for launches: every one deleted now (shut-down,
  // sign-out), or at start those a run that ended early left behind.
  void releaseCredentials();
  void removeLeftoverCredentials();

  // For tests: called with the path of an approved catalog program once it has been checked,
  // before it starts.
  void setAfterCheck(std::function<void(const std::string&)> hook) {
    afterCheck_ = std::move(hook);
  }

 private:
  // The tracker's exit listener (a waiter thread).
  void toolEnded(const launcher::ProcessExit& ended);
  // The app:process event for a tool's end; the caller holds toolsMu_.
  void emitEnd(const launcher::ProcessExit& ended, const std::string& app,
               const std::string& device);

  const Published& pub_;
  const std::shared_ptr<launcher::ProcessTracker> tracker_;
  const std::function<bool()> locked_;
  std::function<void(const std::string&)> afterCheck_;

  struct StartedTool {
    RunningTool shown;   // what GetProcesses lists (and the end event names)
    uint64_t order = 0;  // start order: GetProcesses lists the oldest first
  };
  std::mutex toolsMu_;
  uint64_t exitListener_ = 0;  // the key with the tracker
  std::unordered_map<int64_t, StartedTool> tools_;
  std::unordered_map<int64_t, launcher::ProcessExit> earlyEnds_;
  int launchesInFlight_ = 0;  // early ends are kept only while a launch runs
  uint64_t launchCount_ = 0;
};

}  // namespace orvanlink::app::detail
