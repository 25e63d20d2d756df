#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, for the tests' hand-written servers, and
// a throw-away certificate for their TLS forms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// A self-signed certificate for 127.0.0.1 (key.pem and cert.pem in `dir`, two days valid), made
// with openssl; false when openssl failed.
inline bool makeLoopbackCertificate(const std::filesystem::path& dir) {
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace testsupport
