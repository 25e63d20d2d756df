// The launch bridge: from the page's launch request to the launcher, the app:process events of
// each tool's start and end, and the approvals of catalog program paths.

#include <map>

#include "approval.hpp"
#include "clock.hpp"
#include "fsinfo.hpp"
#include "launches.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/sync/client.hpp"

namespace orvanlink::app::detail {

Launches::Launches(const Published& pub, std::shared_ptr<launcher::ProcessTracker> tracker,
                   std::function<bool()> locked)
    : pub_(pub),
      tracker_(tracker ? std::move(tracker) : std::make_shared<launcher::ProcessTracker>()),
      locked_(std::move(locked)) {
  exitListener_ =
      tracker_->addExitListener([this](const launcher::ProcessExit& ended) { toolEnded(ended); });
}

Launches::~Launches() {
  // Waits for a listener call in progress; tools that end later are no longer reported.
  tracker_->removeExitListener(exitListener_);
}

Result<LaunchInfo> Launches::launch(std::string_view deviceId, std::string_view name,
                                    std::string_view appType, std::string_view host,
                                    std::string_view username, std::string_view password,
                                    std::string_view customPath) {
  if (trimSpace(host).empty()) return fail("ID/host remote kosong");

  const std::shared_ptr<settings::SettingsStore> cfg = pub_.store();
  const settings::Settings s = cfg ? cfg->get() : settings::Settings{};
  std::string own;  // the user's own path for this tool
  if (s.exePaths) {
    // Keyed by display name exactly as stored; another spelling is not found.
    auto it = s.exePaths->find(launcher::displayName(appType));
    if (it != s.exePaths->end()) own = it->second;
  }

  // Remote Desktop starts the system's client (or the user's own path for it), never a program
  // the catalog names, so its entries' paths are neither checked nor approved.
  const std::string kind = launcher::canonicalApp(appType);
  std::string exePath(kind == "rdp" ? std::string_view() : trimSpace(customPath));
  std::shared_ptr<const launcher::HeldProgram> checked;  // the approved file, open until started
  if (exePath.empty()) {
    exePath = std::move(own);
  } else {
    // The catalog comes from the server: its path picks the program that runs here, with the
    // entry's host and password as input. A relative path or a bare name would be found in
    // some current or search folder, so it is never taken; a full path runs only once this
    // user has approved it, or when it is the path the user set for the tool.
    if (!isAbsoluteProgramPath(exePath, kHostPathRules)) {
      return fail(std::string(kRelativePathPrefix) + exePath);
    }
    if (exePath != own) {
      const settings::Approval* approved = settings::findApproval(s, exePath, kind);
      if (!approved) return fail(std::string(kUnapprovedPathPrefix) + exePath);
      // The file is read again at every launch: an approval covers the program the user saw,
      // not whatever later takes its place.
      auto file = inspectProgramFile(exePath);
      if (!file) return std::unexpected(file.error());
      if (file->size != approved->size || file->sha256 != approved->sha256) {
        return fail(std::string(kChangedPathPrefix) + exePath);
      }
      // What starts is the file just read, whatever the path names by the time it starts.
      checked = std::move(file->held);
      if (afterCheck_) afterCheck_(exePath);
    }
  }

  launcher::LaunchRequest req;
  req.appType = std::string(appType);
  req.remoteId = std::string(host);
  req.username = std::string(username);
  req.password = secretText(password);
  req.exePath = std::move(exePath);
  req.program = std::move(checked);

  {
    std::lock_guard lock(toolsMu_);
    ++launchesInFlight_;
  }
  auto res = launcher::launch(*tracker_, req);
  // The tool has the password now (or will never get it): no copy of ours stays behind.
  wipe(req.password);
  {
    std::lock_guard lock(toolsMu_);
    --launchesInFlight_;
    if (res) {
      if (auto c = pub_.window()) {
        if (locked_ && locked_()) {
          c->emit(kProcessEvent, std::string(kProcessChanged));
        } else {
          jsonio::Writer w;
          w.beginObject();
          w.field("action", "start");
          w.field("app", res->app);
          w.field("device", name);
          w.field("pid", res->pid);
          w.endObject();
          c->emit(kProcessEvent, w.take());
        }
      }
      // A tool that failed at once may have ended already; it is reported after its start.
      if (auto early = earlyEnds_.extract(res->pid)) {
        emitEnd(early.mapped(), res->app, std::string(name));
      } else {
        StartedTool& tool = tools_[res->pid];
        tool.shown.pid = res->pid;
        tool.shown.app = res->app;
        tool.shown.appType = launcher::canonicalApp(appType);
        tool.shown.deviceId = std::string(deviceId);
        tool.shown.deviceName = std::string(name);
        tool.shown.host = std::string(trimSpace(host));
        tool.shown.startedAt = formatRfc3339Utc(pub_.now());
        tool.order = ++launchCount_;
      }
    }
    // An end no launch claimed belongs to no tool of ours; dropped before its identifier can
    // come back for another tool.
    if (launchesInFlight_ == 0) earlyEnds_.clear();
  }
  if (!res) return std::unexpected(res.error());

  LaunchInfo info;
  info.app = std::move(res->app);
  info.cliCmd = std::move(res->cliCmd);
  info.exePath = std::move(res->exePath);
  info.injectMethod = std::move(res->injectMethod);
  info.pid = res->pid;
  info.note = std::move(res->note);
  return info;
}

std::vector<launcher::ToolKindView> Launches::toolKinds() {
  const settings::Settings s = pub_.settings();
  return launcher::toolKinds(s.exePaths ? *s.exePaths : std::map<std::string, std::string>{});
}

void Launches::toolEnded(const launcher::ProcessExit& ended) {
  std::lock_guard lock(toolsMu_);
  auto it = tools_.find(ended.pid);
  if (it == tools_.end()) {
    // Its launch has not filed it yet (or it was not started through Launch).
    if (launchesInFlight_ > 0) earlyEnds_.insert_or_assign(ended.pid, ended);
    return;
  }
  const StartedTool tool = std::move(it->second);
  tools_.erase(it);
  emitEnd(ended, tool.shown.app, tool.shown.deviceName);
}

void Launches::emitEnd(const launcher::ProcessExit& ended, const std::string& app,
                       const std::string& device) {
  // A failed wait knows no status: there is nothing true to tell.
  if (!ended.status) return;
  auto c = pub_.window();
  if (!c) return;
  if (locked_ && locked_()) {
    c->emit(kProcessEvent, std::string(kProcessChanged));
    return;
  }
  jsonio::Writer w;
  w.beginObject();
  w.field("action", "exit");
  w.field("app", app);
  w.field("device", device);
  w.field("killed", ended.killed);
  w.field("pid", ended.pid);
  w.field("seconds", static_cast<int64_t>(ended.runtime.count() / 1000));
  w.field("status", *ended.status);
  w.endObject();
  c->emit(kProcessEvent, w.take());
}

void Launches::releaseCredentials() {
  launcher::releaseStoredCredentials();
}

void Launches::removeLeftoverCredentials() {
  (void)launcher::removeLeftoverCredentials();
}

bool Launches::killProcess(int64_t pid) {
  return tracker_->kill(pid);
}

Result<ExeCheck> Launches::testExePath(std::string_view path) {
  const std::string p(trimSpace(path));
  if (p.empty()) return fail("path kosong");
  const auto size = entrySize(p);
  if (!size) return fail("binary tidak ditemukan: " + p);
  ExeCheck out;
  out.ok = true;
  out.path = p;
  out.size = *size;
  return out;
}

Result<std::vector<settings::Approval>> Launches::approvePath(std::string_view path,
                                                              std::string_view appType) {
  const std::string p(trimSpace(path));
  if (p.empty()) return fail("path kosong");
  if (!isAbsoluteProgramPath(p, kHostPathRules)) return fail(std::string(kRelativePathPrefix) + p);
  if (auto why = refusedPathText(p, kHostPathRules)) return fail(std::move(*why));
  const std::string kind = launcher::canonicalApp(appType);
  if (kind == "rdp") return fail("Remote Desktop tidak menjalankan program dari katalog");
  auto cfg = pub_.store();
  if (!cfg) return fail("settings tidak siap");
  auto file = inspectProgramFile(p);
  if (!file) return std::unexpected(file.error());
  settings::Approval a{p, kind, file->size, std::move(file->sha256)};
  if (auto r = cfg->update([&](settings::Settings& st) { settings::approvePath(st, a); }); !r) {
    return std::unexpected(r.error());
  }
  return cfg->get().approvedPaths;
}

Result<std::vector<settings::Approval>> Launches::revokePath(std::string_view path) {
  auto cfg = pub_.store();
  if (!cfg) return fail("settings tidak siap");
  if (auto r = cfg->update([&](settings::Settings& st) { settings::revokePath(st, path); }); !r) {
    return std::unexpected(r.error());
  }
  return cfg->get().approvedPaths;
}

}  // namespace orvanlink::app::detail
