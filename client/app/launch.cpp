// The launch bridge: from the page's launch request to the launcher, and the app:process event.

#include "approval.hpp"
#include "fsinfo.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/sync/client.hpp"

namespace orvanlink::app {

Result<LaunchInfo> App::launch(std::string_view /*deviceID*/, std::string_view name,
                               std::string_view appType, std::string_view host,
                               std::string_view username, std::string_view password,
                               std::string_view customPath) {
  if (trimSpace(host).empty()) return fail("ID/host remote kosong");

  const std::shared_ptr<settings::SettingsStore> cfg = store();
  const settings::Settings s = cfg ? cfg->get() : settings::Settings{};
  std::string own;  // the user's own path for this tool
  if (s.exePaths) {
    // Keyed by display name exactly as stored; another spelling is not found.
    auto it = s.exePaths->find(launcher::displayName(appType));
    if (it != s.exePaths->end()) own = it->second;
  }

  std::string exePath(trimSpace(customPath));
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
    if (exePath != own && !settings::isApproved(s, exePath)) {
      return fail(std::string(kUnapprovedPathPrefix) + exePath);
    }
  }

  launcher::LaunchRequest req;
  req.appType = std::string(appType);
  req.remoteId = std::string(host);
  req.username = std::string(username);
  req.password = secretText(password);
  req.exePath = std::move(exePath);

  auto res = launcher::launch(*launch_, req);
  // The tool has the password now (or will never get it): no copy of ours stays behind.
  wipe(req.password);
  if (!res) return std::unexpected(res.error());

  if (auto c = window()) {
    jsonio::Writer w;
    w.beginObject();
    w.field("action", "start");
    w.field("app", res->app);
    w.field("device", name);
    w.field("pid", res->pid);
    w.endObject();
    c->emit(kProcessEvent, w.take());
  }

  LaunchInfo info;
  info.app = std::move(res->app);
  info.cliCmd = std::move(res->cliCmd);
  info.exePath = std::move(res->exePath);
  info.injectMethod = std::move(res->injectMethod);
  info.pid = res->pid;
  return info;
}

bool App::killProcess(int64_t pid) {
  return launch_->kill(pid);
}

Result<ExeCheck> App::testExePath(std::string_view path) {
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

Result<std::vector<std::string>> App::approvePath(std::string_view path) {
  const std::string p(trimSpace(path));
  if (p.empty()) return fail("path kosong");
  if (!isAbsoluteProgramPath(p, kHostPathRules)) return fail(std::string(kRelativePathPrefix) + p);
  auto cfg = store();
  if (!cfg) return fail("settings tidak siap");
  if (auto r = cfg->update([&](settings::Settings& st) { settings::approvePath(st, p); }); !r) {
    return std::unexpected(r.error());
  }
  return cfg->get().approvedPaths;
}

Result<std::vector<std::string>> App::revokePath(std::string_view path) {
  auto cfg = store();
  if (!cfg) return fail("settings tidak siap");
  if (auto r = cfg->update([&](settings::Settings& st) { settings::revokePath(st, path); }); !r) {
    return std::unexpected(r.error());
  }
  return cfg->get().approvedPaths;
}

}  // namespace orvanlink::app
