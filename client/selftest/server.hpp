#pragma once
// The self-test's catalog server: HTTP/1.1 on 127.0.0.1 with a free port, one request per
// connection, answers from a fixed table, and a count of the requests each path received.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvanlink/common/error.hpp"
#include "socket.hpp"

namespace orvanlink::selftest::detail {

struct Answer {
  std::string contentType;
  std::string body;
};

class LoopbackServer {
 public:
  // Paths (without a query) -> answers; anything else is 404.
  static Result<std::unique_ptr<LoopbackServer>> start(std::map<std::string, Answer> answers);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits(const std::string& path) const;

 private:
  LoopbackServer(Socket listener, uint16_t port, std::map<std::string, Answer> answers);
  void serve();
  void answer(Socket client);

  Socket listener_;
  uint16_t port_;
  const std::map<std::string, Answer> answers_;
  mutable std::mutex mu_;
  std::map<std::string, int> hits_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvanlink::selftest::detail
