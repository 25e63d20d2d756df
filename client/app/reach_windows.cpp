// A TCP connection tried without blocking (Winsock): the socket waits in short slices, so a
// cancelled check ends soon and none outlives its limit.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "reach.hpp"

namespace orvanlink::app::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{50};

// Winsock is started once for the process and stays started.
bool winsockReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// Waits until `s` has connected or failed; true when connected.
bool connected(SOCKET s, SteadyClock::time_point deadline, const std::atomic<bool>& cancel) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0 || cancel) return false;
    const auto slice = std::min(left, kSlice);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = 0;
    tv.tv_usec = static_cast<long>(slice.count() * 1000);
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) return false;
    if (n == 0) continue;
    if (FD_ISSET(s, &failed)) return false;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
      return false;
    }
    return err == 0;
  }
}

}  // namespace

bool tcpAnswers(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                const std::atomic<bool>& cancel) {
  const auto deadline = SteadyClock::now() + limit;
  if (!winsockReady()) return false;
  // The host holds only ASCII (host-name and address characters), so the narrow lookup is
  // exact.
  const auto list = resolveWithin(host, port, deadline, cancel);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (cancel || SteadyClock::now() >= deadline) return false;
    if (!mayContact(*ai)) continue;
    // Not inheritable: a tool started meanwhile must not get the socket.
    const SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    bool up = false;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
      if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
        up = true;
      } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        up = connected(s, deadline, cancel);
      }
    }
    ::closesocket(s);
    if (up) return true;
  }
  return false;
}

}  // namespace orvanlink::app::detail
