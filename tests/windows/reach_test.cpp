// The reachability check's TCP connection through Winsock, against 127.0.0.1: a listening port
// answers, a closed port and an unknown name do not, and a cancelled check gives up.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "reach.hpp"

namespace {

using namespace std::chrono_literals;
using orvanlink::app::detail::tcpAnswers;

// A TCP socket on 127.0.0.1: listening, or bound and closed again.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) {
      ::listen(s_, 16);
    } else {
      ::closesocket(s_);
      s_ = INVALID_SOCKET;
    }
  }
  ~LoopbackPort() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    ::WSACleanup();
  }
  uint16_t port() const { return port_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

TEST(WindowsReach, ListeningAndClosedPortsOnLoopback) {
  // A release build reads no test hook: the test keeps the checks on this machine itself.
  orvanlink::app::detail::keepLoopbackOnly();
  LoopbackPort open(true), closed(false);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(tcpAnswers("127.0.0.1", open.port(), 5s, cancel));
  EXPECT_FALSE(tcpAnswers("127.0.0.1", closed.port(), 5s, cancel));
  EXPECT_FALSE(tcpAnswers("no-such-host.invalid", open.port(), 5s, cancel));
  // Addresses a check never contacts (test runs contact loopback ones only).
  for (const char* host : {"0.0.0.0", "169.254.1.1", "224.0.0.1"}) {
    EXPECT_FALSE(tcpAnswers(host, open.port(), 5s, cancel)) << host;
  }
  cancel = true;
  EXPECT_FALSE(tcpAnswers("127.0.0.1", open.port(), 5s, cancel));
}

}  // namespace
