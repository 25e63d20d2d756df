#pragma once
// Reachability checks of host-based catalog entries: where a tool connects (host and port), a
// TCP connection tried there, and the checker that runs those tries in the background, a few at
// a time, and keeps each result for a while.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/app/app.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

struct addrinfo;  // the platform's address record (netdb.h, ws2tcpip.h)

namespace orvanlink::app::detail {

struct Endpoint {
  std::string host;  // a name or an address, IPv6 without brackets
  uint16_t port = 0;
};

// Where the tool `kind` ("rdp", "vnc" or "ssh") connects for `target` (a remote ID as the
// launcher hands it over), read with the launchers' host grammar (launcher/host.hpp): the
// tool's port (3389, 5900, 22) unless the target names one. Nullopt outside the grammar.
std::optional<Endpoint> endpointOf(std::string_view kind, std::string_view target);

// Whether a TCP connection to host:port is accepted within `limit`, name lookup included.
// Only addresses that mayContact allows are tried. Gives up soon after `cancel` is set.
bool tcpAnswers(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                const std::atomic<bool>& cancel);

// Test runs keep every connection on this machine (their catalogs name LAN addresses): the
// test hook ORVANLINK_REACH_LOOPBACK_ONLY=1 of a development build, or keepLoopbackOnly from
// a test program, which is how a release build's tests (Windows) ask for it. There is no way
// back for the process.
bool loopbackOnly();
void keepLoopbackOnly();

// The addresses of host:port, or null when the lookup fails, is cancelled or has not ended
// by `deadline`. The lookup runs on a thread of its own, so a slow resolver costs the check
// no more than its time limit; a lookup given up on ends and frees its answer by itself.
std::shared_ptr<const addrinfo> resolveWithin(const std::string& host, uint16_t port,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::atomic<bool>& cancel);

// Whether a check may connect to this address: never this machine (loopback or unspecified),
// a link-local address, a multicast or broadcast address; in test runs only loopback ones.
bool mayContact(const addrinfo& ai);

// The page's form of one result.
void writeReach(jsonio::Writer& w, const Reachability& r);

// The reachability part of App: runs the checks. Lives in a shared_ptr: its threads hold it, so
// they never depend on the App that asked. One lock, mu_, held for the table of results and the
// queue and while a result is sent, never while connecting. At most kReachParallel checks run at
// once; each endpoint is checked once at a time, whoever asks, and every entry that asked for it
// hears the result.
class ReachChecker : public std::enable_shared_from_this<ReachChecker> {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // The reachability of every Remote Desktop, VNC and SSH entry of the named devices in `cat`
  // (at most kReachMaxDevices ids), each as ask answers it. A target the launcher would refuse,
  // or one without a readable host and port, is "unknown" and never contacted.
  Result<std::vector<Reachability>> check(const Catalog& cat,
                                          const std::vector<std::string>& deviceIds,
                                          std::chrono::milliseconds limit,
                                          const std::shared_ptr<shell::WindowControl>& window);

  // The state of `ep` for one entry: a result younger than kReachFresh, else "checking" and a
  // check queued (unless one is queued or running already) whose end goes to `window` as
  // app:reach. After stop, an endpoint without a fresh result is "unknown".
  Reachability ask(const Endpoint& ep, const std::string& deviceId, const std::string& entryId,
                   std::chrono::milliseconds limit, std::shared_ptr<shell::WindowControl> window);

  // While quiet, ended checks keep their results but send no event (the program is locked).
  void setQuiet(bool quiet);
  // What tries the connections (null: tcpAnswers) and the clock of the results' times.
  void setConnector(ReachConnector connector);
  void setClock(WallClock clock);

  // No check starts any more and no event is sent once this returns. Waits for running checks
  // only until the last of their time limits has passed: one that hangs beyond it is left to
  // end by itself (it holds only the checker).
  void stop();

 private:
  struct Waiter {
    std::string deviceId, entryId;
  };
  struct Entry {
    std::optional<bool> up;  // the last result, if any
    std::chrono::system_clock::time_point checkedAt{};
    bool pending = false;  // queued or running
    std::vector<Waiter> waiters;
  };
  struct Job {
    std::string key;
    Endpoint ep;
    std::chrono::milliseconds limit{0};
  };

  void work();
  std::chrono::system_clock::time_point nowLocked() const;
  // Drops results that are no longer fresh and wait for nothing; the caller holds mu_.
  void pruneLocked(std::chrono::system_clock::time_point now);

  std::mutex mu_;
  std::condition_variable idle_;          // a worker has left
  std::map<std::string, Entry> entries_;  // by "host|port"
  std::deque<Job> queue_;
  std::size_t running_ = 0;  // workers alive
  uint64_t asks_ = 0;
  bool stopped_ = false;
  bool quiet_ = false;
  std::chrono::steady_clock::time_point lastDeadline_{};  // of the checks started so far
  std::shared_ptr<shell::WindowControl> window_;
  ReachConnector connector_;
  WallClock clock_;
  std::atomic<bool> cancel_{false};
};

}  // namespace orvanlink::app::detail
