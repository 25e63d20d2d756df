// The process tracker. Its table lives in a shared state that every waiter holds, so waiters
// stay valid however long the tools run.

#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvanlink/launcher/launcher.hpp"
#include "proc.hpp"

namespace orvanlink::launcher {

struct ProcessTracker::State {
  std::mutex mu;  // guards procs; held for one table operation only
  std::map<int64_t, std::shared_ptr<Process>> procs;
};

ProcessTracker::ProcessTracker() : st_(std::make_shared<State>()) {}
ProcessTracker::~ProcessTracker() = default;

int64_t ProcessTracker::track(std::shared_ptr<Process> proc) {
  const int64_t pid = proc->pid();
  {
    std::lock_guard l(st_->mu);
    st_->procs[pid] = proc;
  }
  auto waiter = [st = st_, proc, pid] {
    (void)proc->wait();
    std::lock_guard l(st->mu);
    // Identifiers are reused once a process is gone: remove the entry only while it is still
    // this waiter's process, never a newer one filed under the same identifier.
    if (auto it = st->procs.find(pid); it != st->procs.end() && it->second == proc) {
      st->procs.erase(it);
    }
  };
  try {
    std::thread(waiter).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the launch still succeeded; the entry stays until Kill removes it.
  }
  return pid;
}

bool ProcessTracker::kill(int64_t pid) {
  std::shared_ptr<Process> proc;
  {
    std::lock_guard l(st_->mu);
    auto it = st_->procs.find(pid);
    if (it == st_->procs.end()) return false;
    proc = it->second;
  }
  (void)proc->terminate();
  {
    std::lock_guard l(st_->mu);
    if (auto it = st_->procs.find(pid); it != st_->procs.end() && it->second == proc) {
      st_->procs.erase(it);
    }
  }
  return true;
}

std::size_t ProcessTracker::count() const {
  std::lock_guard l(st_->mu);
  return st_->procs.size();
}

std::vector<int64_t> ProcessTracker::list() const {
  std::lock_guard l(st_->mu);
  std::vector<int64_t> out;
  out.reserve(st_->procs.size());
  for (const auto& [pid, _] : st_->procs) out.push_back(pid);
  return out;
}

}  // namespace orvanlink::launcher
