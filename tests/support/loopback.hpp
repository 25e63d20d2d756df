#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, for the tests' hand-written servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace testsupport {

struct Listener {
  int fd = -1;
  uint16_t port = 0;
};

inline Listener listenOnLoopback(int backlog = 16) {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return l;
  socklen_t len = sizeof a;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
  l.port = ntohs(a.sin_port);
  ::listen(l.fd, backlog);
  return l;
}

}  // namespace testsupport
