// Reachability checks: reading a tool's target as host and port, and the background checker.

#include "reach.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "clock.hpp"
#include "orvanlink/common/env.hpp"
#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::app::detail {

namespace {

// Results are swept now and then, not on every question.
constexpr uint64_t kSweepEvery = 256;

// Test runs keep every connection on this machine (their catalogs name LAN addresses): with
// ORVANLINK_REACH_LOOPBACK_ONLY=1 a host that is not a loopback address counts as not
// answering, and nothing is sent to it.
bool loopbackOnly() {
  static const bool on = getEnvUtf8("ORVANLINK_REACH_LOOPBACK_ONLY").value_or("") == "1";
  return on;
}

bool isLoopback(std::string_view h) {
  return h == "localhost" || h.starts_with("127.") || h == "::1";
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Up to five digits and nothing else.
std::optional<uint32_t> number(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

std::optional<uint16_t> port(uint32_t n) {
  if (n == 0 || n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// A host name or an IPv4 address: letters, digits, '.', '-', '_', not starting with '-' or '.'.
bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '-' || h.front() == '.') return false;
  return std::all_of(h.begin(), h.end(),
                     [](char c) { return isAlnum(c) || c == '.' || c == '-' || c == '_'; });
}

// An IPv6 address (hex digits, ':' and '.' for an embedded IPv4 part), with an optional zone
// ("%eth0").
bool isIPv6(std::string_view h) {
  const size_t zone = h.find('%');
  const std::string_view addr = h.substr(0, zone);
  if (addr.size() < 2 || addr.find(':') == std::string_view::npos) return false;
  if (!std::all_of(addr.begin(), addr.end(),
                   [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
    return false;
  }
  if (zone == std::string_view::npos) return true;
  const std::string_view name = h.substr(zone + 1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return isAlnum(c) || c == '-' || c == '_' || c == '.';
  });
}

uint16_t toolPort(std::string_view kind) {
  if (kind == "rdp") return 3389;
  if (kind == "vnc") return 5900;
  return 22;
}

// The port after a host: "N" (VNC: below 100 a display number) or, for VNC, ":N" as a port.
std::optional<uint16_t> portPart(std::string_view kind, std::string_view s) {
  if (kind == "vnc" && s.starts_with(':')) {
    auto n = number(s.substr(1));
    return n ? port(*n) : std::nullopt;
  }
  auto n = number(s);
  if (!n) return std::nullopt;
  if (kind == "vnc" && *n < 100) return static_cast<uint16_t>(5900 + *n);
  return port(*n);
}

bool isFresh(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point at) {
  return now >= at && now - at < kReachFresh;
}

}  // namespace

std::optional<Endpoint> endpointOf(std::string_view kind, std::string_view target) {
  if (kind != "rdp" && kind != "vnc" && kind != "ssh") return std::nullopt;
  std::string_view t = target;
  if (kind == "ssh") {
    if (const size_t at = t.rfind('@'); at != std::string_view::npos) t = t.substr(at + 1);
  }
  Endpoint ep;
  ep.port = toolPort(kind);
  std::string_view host;
  if (t.starts_with('[')) {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = t.substr(1, close - 1);
    if (!isIPv6(host)) return std::nullopt;
    const std::string_view rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      auto p = portPart(kind, rest.substr(1));
      if (!p) return std::nullopt;
      ep.port = *p;
    }
  } else {
    const size_t first = t.find(':');
    const size_t colons = static_cast<size_t>(std::count(t.begin(), t.end(), ':'));
    if (colons == 0) {
      host = t;
    } else if (colons == 1 || (kind == "vnc" && colons == 2 && t[first + 1] == ':')) {
      // host:port, or VNC's host:display and host::port.
      host = t.substr(0, first);
      auto p = portPart(kind, t.substr(first + 1));
      if (!p) return std::nullopt;
      ep.port = *p;
    } else {
      host = t;  // an IPv6 address without brackets
      if (!isIPv6(host)) return std::nullopt;
    }
    if (host.find(':') == std::string_view::npos && !isHostName(host)) return std::nullopt;
  }
  ep.host = std::string(host);
  return ep;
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
      r.checkedAt = formatRFC3339Utc(found->second.checkedAt);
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
    if (window_) {
      Reachability r{"", "", up ? "up" : "down", formatRFC3339Utc(e.checkedAt)};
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
