// Reachability checks: reading a tool's target as host and port, and the background checker.

#include "reach.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "clock.hpp"
#include "orvanlink/common/test_hook.hpp"
#include "orvanlink/launcher/host.hpp"
#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::app::detail {

namespace {

// Results are swept now and then, not on every question.
constexpr uint64_t kSweepEvery = 256;

// In test runs a host whose name is not a loopback one counts as not answering without a
// lookup (the resolved addresses are checked again, see mayContact).
bool isLoopback(std::string_view h) {
  return h == "localhost" || h.starts_with("127.") || h == "::1";
}

bool isFresh(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point at) {
  return now >= at && now - at < kReachFresh;
}

// Set by a test program (keepLoopbackOnly), for the rest of the process.
std::atomic<bool> gKeptOnLoopback{false};

}  // namespace

bool loopbackOnly() {
  static const bool hook = testHookOn("ORVANLINK_REACH_LOOPBACK_ONLY");
  return hook || gKeptOnLoopback.load(std::memory_order_relaxed);
}

void keepLoopbackOnly() {
  gKeptOnLoopback.store(true, std::memory_order_relaxed);
}

std::optional<Endpoint> endpointOf(std::string_view kind, std::string_view target) {
  auto t = launcher::parseHostTarget(kind, target);
  if (!t) return std::nullopt;
  return Endpoint{std::move(t->host), t->port};
}

void writeReach(jsonio::Writer& w, const Reachability& r) {
  w.beginObject();
  w.field("device_id", r.deviceId);
  w.field("entry_id", r.entryId);
  w.field("state", r.state);
  w.field("checked_at", r.checkedAt);
  w.endObject();
}

Result<std::vector<Reachability>> ReachChecker::check(
    const Catalog& cat, const std::vector<std::string>& deviceIds, std::chrono::milliseconds limit,
    const std::shared_ptr<shell::WindowControl>& window) {
  if (deviceIds.size() > kReachMaxDevices) {
    return fail("CheckReachability menerima paling banyak " + std::to_string(kReachMaxDevices) +
                " perangkat, diterima " + std::to_string(deviceIds.size()));
  }
  std::unordered_map<std::string_view, const models::ServerDevice*> byId;
  for (const std::string& id : deviceIds) byId.emplace(id, nullptr);
  for (const models::ServerDevice& d : cat.devices) {
    if (auto it = byId.find(d.id); it != byId.end() && it->second == nullptr) it->second = &d;
  }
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
      const auto ep = target ? endpointOf(kind, *target) : std::nullopt;
      if (!ep) {
        out.push_back({d->id, r.id, "unknown", ""});
        continue;
      }
      out.push_back(ask(*ep, d->id, r.id, limit, window));
    }
  }
  return out;
}

Reachability ReachChecker::ask(const Endpoint& ep, const std::string& deviceId,
                               const std::string& entryId, std::chrono::milliseconds limit,
                               std::shared_ptr<shell::WindowControl> window) {
  Reachability r{deviceId, entryId, "unknown", ""};
  const std::string key = ep.host + "|" + std::to_string(ep.port);
  {
    std::lock_guard lock(mu_);
    const auto now = nowLocked();
    if (++asks_ % kSweepEvery == 0) pruneLocked(now);
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second.up && isFresh(now, found->second.checkedAt)) {
      r.state = *found->second.up ? "up" : "down";
      r.checkedAt = formatRfc3339Utc(found->second.checkedAt);
      return r;
    }
    if (stopped_) return r;
    Entry& e = entries_[key];
    r.state = "checking";
    if (window) window_ = std::move(window);
    const bool known = std::any_of(e.waiters.begin(), e.waiters.end(), [&](const Waiter& w) {
      return w.deviceId == deviceId && w.entryId == entryId;
    });
    if (!known) e.waiters.push_back({deviceId, entryId});
    if (e.pending) return r;
    e.pending = true;
    queue_.push_back({key, ep, limit});
    if (running_ >= kReachParallel) return r;
    ++running_;
  }
  try {
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: a running worker takes the check; without one, nothing will.
    std::lock_guard lock(mu_);
    --running_;
    if (running_ == 0) {
      for (const Job& job : queue_) {
        Entry& e = entries_[job.key];
        e.pending = false;
        e.waiters.clear();
      }
      queue_.clear();
      r.state = "unknown";
    }
  }
  return r;
}

void ReachChecker::work() {
  for (;;) {
    Job job;
    ReachConnector connector;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || queue_.empty()) {
        --running_;
        idle_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      lastDeadline_ = std::max(lastDeadline_, std::chrono::steady_clock::now() + job.limit);
      connector = connector_;
    }
    const bool up = connector ? connector(job.ep.host, job.ep.port, job.limit)
                    : loopbackOnly() && !isLoopback(job.ep.host)
                        ? false
                        : tcpAnswers(job.ep.host, job.ep.port, job.limit, cancel_);
    std::lock_guard lock(mu_);
    if (stopped_) continue;  // told nobody; the loop ends
    Entry& e = entries_[job.key];
    e.pending = false;
    e.up = up;
    e.checkedAt = nowLocked();
    // Sent under the lock, so that nothing is sent once stop has returned.
    if (window_ && !quiet_) {
      Reachability r{"", "", up ? "up" : "down", formatRfc3339Utc(e.checkedAt)};
      for (Waiter& w : e.waiters) {
        r.deviceId = std::move(w.deviceId);
        r.entryId = std::move(w.entryId);
        jsonio::Writer out;
        writeReach(out, r);
        window_->emit(kReachEvent, out.take());
      }
    }
    e.waiters.clear();
  }
}

void ReachChecker::setQuiet(bool quiet) {
  std::lock_guard lock(mu_);
  quiet_ = quiet;
}

void ReachChecker::setConnector(ReachConnector connector) {
  std::lock_guard lock(mu_);
  connector_ = std::move(connector);
}

void ReachChecker::setClock(WallClock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void ReachChecker::stop() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  cancel_ = true;
  window_.reset();
  queue_.clear();
  for (auto& [key, e] : entries_) {
    e.pending = false;
    e.waiters.clear();
  }
  idle_.wait_until(lock, lastDeadline_, [this] { return running_ == 0; });
}

std::chrono::system_clock::time_point ReachChecker::nowLocked() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

void ReachChecker::pruneLocked(std::chrono::system_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& e = item.second;
    return !e.pending && e.waiters.empty() && !(e.up && isFresh(now, e.checkedAt));
  });
}

}  // namespace orvanlink::app::detail
