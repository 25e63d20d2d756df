#pragma once
// A request context: a cancellation flag shared between the caller and the requests it runs.
// Cancelling abandons an exchange under way; the request then fails like a broken connection.

#include <atomic>
#include <memory>

namespace orvanlink::sync {

class CancelToken {
 public:
  static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

}  // namespace orvanlink::sync
