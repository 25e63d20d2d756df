// The process tracker. Its table lives in a shared state that every waiter holds, so waiters
// stay valid however long the tools run.

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvanlink/launcher/launcher.hpp"
#include "proc.hpp"

namespace orvanlink::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// One started process, shared by the table and its waiter.
struct Tracked {
  explicit Tracked(std::shared_ptr<Process> p) : proc(std::move(p)) {}
  const std::shared_ptr<Process> proc;
  const Clock::time_point started = proc->startedAt();
  std::atomic<bool> killed{false};
};

}  // namespace

struct ProcessTracker::State {
  std::mutex mu;  // guards procs; held for one table operation only
  std::map<int64_t, std::shared_ptr<Tracked>> procs;
  // Guards the listeners and is held while they run, so that removing one waits for a running
  // call. Never taken together with mu.
  std::mutex listenerMu;
  std::map<uint64_t, ExitListener> listeners;
  uint64_t nextKey = 1;
};

ProcessTracker::ProcessTracker() : st_(std::make_shared<State>()) {}
ProcessTracker::~ProcessTracker() = default;

uint64_t ProcessTracker::addExitListener(ExitListener listener) {
  std::lock_guard l(st_->listenerMu);
  const uint64_t key = st_->nextKey++;
  st_->listeners.emplace(key, std::move(listener));
  return key;
}

void ProcessTracker::removeExitListener(uint64_t key) {
  std::lock_guard l(st_->listenerMu);
  st_->listeners.erase(key);
}

int64_t ProcessTracker::track(std::shared_ptr<Process> proc) {
  const int64_t pid = proc->pid();
  auto entry = std::make_shared<Tracked>(std::move(proc));
  {
    std::lock_guard l(st_->mu);
    st_->procs[pid] = entry;
  }
  auto waiter = [st = st_, entry, pid] {
    auto code = entry->proc->wait();
    ProcessExit ended;
    ended.pid = pid;
    if (code) ended.status = *code;
    ended.runtime =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - entry->started);
    ended.killed = entry->killed;
    {
      std::lock_guard l(st->mu);
      // Identifiers are reused once a process is gone: remove the entry only while it is still
      // this waiter's process, never a newer one filed under the same identifier.
      if (auto it = st->procs.find(pid); it != st->procs.end() && it->second == entry) {
        st->procs.erase(it);
      }
    }
    std::lock_guard l(st->listenerMu);
    for (const auto& [key, listener] : st->listeners) {
      if (listener) listener(ended);
    }
  };
  try {
    std::thread(waiter).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the launch still succeeded; the entry stays until Kill removes it,
    // and nobody hears of the process's end.
  }
  return pid;
}

bool ProcessTracker::kill(int64_t pid) {
  std::shared_ptr<Tracked> entry;
  {
    std::lock_guard l(st_->mu);
    auto it = st_->procs.find(pid);
    if (it == st_->procs.end()) return false;
    entry = it->second;
  }
  // Marked before the signal, so the waiter that sees the end already knows who caused it.
  entry->killed = true;
  (void)entry->proc->terminate();
  {
    std::lock_guard l(st_->mu);
    if (auto it = st_->procs.find(pid); it != st_->procs.end() && it->second == entry) {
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
