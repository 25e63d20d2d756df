// A TCP connection tried without blocking: the socket waits in short slices, so a cancelled
// check ends soon and none outlives its limit.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "reach.hpp"

namespace orvanlink::app::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{50};

// Waits until `fd` has connected or failed; true when connected.
bool connected(int fd, SteadyClock::time_point deadline, const std::atomic<bool>& cancel) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0 || cancel) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

}  // namespace

bool tcpAnswers(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                const std::atomic<bool>& cancel) {
  const auto deadline = SteadyClock::now() + limit;
  const auto list = resolveWithin(host, port, deadline, cancel);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (cancel || SteadyClock::now() >= deadline) return false;
    if (!mayContact(*ai)) continue;
    // Close-on-exec: a tool started meanwhile must not inherit the socket.
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    bool up = false;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      up = true;
    } else if (errno == EINPROGRESS) {
      up = connected(fd, deadline, cancel);
    }
    ::close(fd);
    if (up) return true;
  }
  return false;
}

}  // namespace orvanlink::app::detail
