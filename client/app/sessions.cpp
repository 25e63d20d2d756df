// The open sessions: the tools Launch started that still run.

#include <algorithm>
#include <unordered_set>

#include "launches.hpp"

namespace orvanlink::app::detail {

std::vector<RunningTool> Launches::getProcesses() {
  // A tool KillProcess ended has left the tracker at once; its end event may come later.
  const std::vector<int64_t> pids = tracker_->list();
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

}  // namespace orvanlink::app::detail
