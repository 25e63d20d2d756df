/*
 * Implements the same socket calls on Winsock, with SOCKET handles cast to and from Socket.
 * listenLoopback starts Winsock, so it has to succeed before the other calls are of use; accepting
 * and receiving wait through waitReadable first.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket.hpp"

namespace orvanlink::selftest::detail {
namespace {

bool startWinsock() {
  // A static local is initialised once, even with several threads calling, so WSAStartup runs a
  // single time and later calls get its remembered result.
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// A hang-up or error also counts as ready; the accept or recv that follows then reports it.
bool waitReadable(Socket s, int ms) {
  WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}

}  // namespace

Result<std::pair<Socket, uint16_t>> listenLoopback() {
  if (!startWinsock()) return fail("Winsock tidak dapat dimulai");
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail("socket: " + std::to_string(WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Read before closesocket, which may replace the last error.
    const int err = WSAGetLastError();
    ::closesocket(s);
    return fail("127.0.0.1 tidak dapat dibuka: " + std::to_string(err));
  }
  return std::pair<Socket, uint16_t>{static_cast<Socket>(s), ntohs(addr.sin_port)};
}

Socket acceptWithin(Socket listener, int ms) {
  if (!waitReadable(listener, ms)) return kNoSocket;
  const SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return c == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(c);
}

std::string receiveSome(Socket s, std::size_t max, int ms) {
  if (!waitReadable(s, ms)) return {};
  std::string buf(max, '\0');
  const int n = ::recv(static_cast<SOCKET>(s), buf.data(), static_cast<int>(max), 0);
  // Cuts the buffer to what arrived; a closed connection or an error leaves it empty.
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    // One send may take only part of the data, so the rest goes round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void closeSocket(Socket s) {
  if (s != kNoSocket) ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace orvanlink::selftest::detail
