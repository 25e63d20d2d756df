/*
 * Serves a fixed table of answers over HTTP on one background thread, one connection at a time.
 * start() opens the listening socket and the constructor launches serve(), which passes each
 * accepted connection to answer(). The table never changes after construction and needs no lock;
 * the request counts are read from other threads, so they sit behind the mutex.
 */
#include "server.hpp"

namespace orvanlink::selftest::detail {

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(
    std::map<std::string, Answer> answers) {
  auto listening = listenLoopback();
  if (!listening) return std::unexpected(listening.error());
  return std::unique_ptr<LoopbackServer>(
      new LoopbackServer(listening->first, listening->second, std::move(answers)));
}

LoopbackServer::LoopbackServer(Socket listener, uint16_t port,
                               std::map<std::string, Answer> answers)
    : listener_(listener), port_(port), answers_(std::move(answers)) {
  // Started last, when the other members that serve() uses are initialised.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_.store(true);
  // Waits for the current poll or request to finish; closing the listener earlier would pull it
  // from under serve().
  thread_.join();
  closeSocket(listener_);
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void LoopbackServer::serve() {
  while (!stop_.load()) {
    const Socket client = acceptWithin(listener_, 100);
    if (client == kNoSocket) continue;
    answer(client);
    closeSocket(client);
  }
}

void LoopbackServer::answer(Socket client) {
  // The request's head only; the table's requests carry no body worth reading.
  std::string head;
  // Ends at the blank line, at the size bound, or when receiveSome returns nothing.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    std::string more = receiveSome(client, 4096, 2000);
    if (more.empty()) break;
    head += more;
  }
  const size_t sp1 = head.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  // "GET /foto/uji.png?v=1 HTTP/1.1" yields "/foto/uji.png"; a head without two spaces gets no
  // answer and no count.
  if (sp2 == std::string::npos) return;
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  {
    std::lock_guard lock(mu_);
    ++hits_[path];
  }
  const auto it = answers_.find(path);
  const Answer notFound{"text/plain", "not found"};
  const Answer& a = it != answers_.end() ? it->second : notFound;
  const std::string status = it != answers_.end() ? "200 OK" : "404 Not Found";
  sendAll(client, "HTTP/1.1 " + status + "\r\nContent-Type: " + a.contentType +
                      "\r\nContent-Length: " + std::to_string(a.body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + a.body);
}

}  // namespace orvanlink::selftest::detail
