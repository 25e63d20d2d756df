// What runs and what answers: the tools Launch started that still run, and the reachability of
// the catalog's host-based entries.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "orvanlink/app/app.hpp"
#include "reach.hpp"

namespace orvanlink::app {

std::vector<RunningTool> App::getProcesses() {
  // A tool KillProcess ended has left the tracker at once; its end event may come later.
  const std::vector<int64_t> pids = launch_->list();
  const std::unordered_set<int64_t> live(pids.begin(), pids.end());
  std::vector<const StartedTool*> found;
  std::vector<RunningTool> out;
  std::lock_guard lock(toolsMu_);
  for (const auto& [pid, tool] : tools_) {
    if (live.contains(pid)) found.push_back(&tool);
  }
  std::sort(found.begin(), found.end(),
            [](const StartedTool* a, const StartedTool* b) { return a->order < b->order; });
  out.reserve(found.size());
  for (const StartedTool* tool : found) out.push_back(tool->shown);
  return out;
}

Result<std::vector<Reachability>> App::checkReachability(
    const std::vector<std::string>& deviceIds) {
  if (deviceIds.size() > kReachMaxDevices) {
    return fail("CheckReachability menerima paling banyak " + std::to_string(kReachMaxDevices) +
                " perangkat, diterima " + std::to_string(deviceIds.size()));
  }
  const auto cat = snapshot();
  std::unordered_map<std::string_view, const models::ServerDevice*> byId;
  for (const std::string& id : deviceIds) byId.emplace(id, nullptr);
  for (const models::ServerDevice& d : cat->devices) {
    if (auto it = byId.find(d.id); it != byId.end() && it->second == nullptr) it->second = &d;
  }
  const auto cfg = store();
  const auto limit = std::chrono::milliseconds(
      std::max<int64_t>(1, cfg ? cfg->get().pingTimeoutMs : settings::kDefaultPingTimeoutMs));
  const auto win = window();

  std::vector<Reachability> out;
  std::unordered_set<std::string_view> done;
  for (const std::string& id : deviceIds) {
    const models::ServerDevice* d = byId.at(id);
    if (d == nullptr || !d->remotes || !done.insert(id).second) continue;
    for (const models::ServerRemote& r : *d->remotes) {
      const std::string kind = launcher::canonicalApp(r.appType);
      if (kind != "rdp" && kind != "vnc" && kind != "ssh") continue;
      // Only what a launch would hand to the tool is ever contacted.
      const auto target = launcher::remoteTarget(r.appType, r.remoteId);
      const auto ep = target ? detail::endpointOf(kind, *target) : std::nullopt;
      if (!ep) {
        out.push_back({d->id, r.id, "unknown", ""});
        continue;
      }
      out.push_back(reach_->ask(*ep, d->id, r.id, limit, win));
    }
  }
  return out;
}

void App::setReachConnector(ReachConnector connector) {
  reach_->setConnector(std::move(connector));
}

}  // namespace orvanlink::app
