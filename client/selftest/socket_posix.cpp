/*
 * Implements the server's socket calls on POSIX descriptors carried in a Socket. Accepting and
 * receiving poll first, so the wait for activity is bounded by the caller's milliseconds, and
 * failures there come back as kNoSocket or an empty string.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket.hpp"

namespace orvanlink::selftest::detail {

Result<std::pair<Socket, uint16_t>> listenLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads the choice back in network
  // byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, since close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(std::string("127.0.0.1 tidak dapat dibuka: ") + std::strerror(err));
  }
  return std::pair<Socket, uint16_t>{fd, ntohs(addr.sin_port)};
}

Socket acceptWithin(Socket listener, int ms) {
  pollfd p{static_cast<int>(listener), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return kNoSocket;
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

std::string receiveSome(Socket s, std::size_t max, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return {};
  std::string buf(max, '\0');
  const ssize_t n = ::recv(static_cast<int>(s), buf.data(), max, 0);
  // End of stream (0) and an error (-1) both become "".
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    // send() may take part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an error
    // return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void closeSocket(Socket s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

}  // namespace orvanlink::selftest::detail
