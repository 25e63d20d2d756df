#pragma once
// The host's side of App's shell context: page events fan out to every open server-sent-events
// stream, and window operations only change recorded state (there is no window here).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/shell/shell.hpp"

namespace orvanlink::bridgehost {

// Open event streams and what is waiting to go out on each.
class EventHub {
 public:
  struct Stream {
    std::deque<std::string> pending;  // whole SSE messages
  };

  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& s);
  // Formats one message ("event: <name>\ndata: <json>\n\n") and queues it on every stream.
  void publish(std::string_view event, std::string_view dataJson);
  // Waits until `s` has messages or the hub closes (or `timeout` passes); returns what is
  // queued, "" on time-out, and nullopt once the hub is closed.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s,
                                  std::chrono::milliseconds timeout);
  // Ends every stream (the host is stopping).
  void shutdown();
  size_t streams();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
};

// The state a window would have, as far as the page can change it.
struct WindowState {
  bool maximised = false;
  bool minimised = false;
  int64_t minimiseCalls = 0;
  int64_t maximiseCalls = 0;
  int64_t toggleCalls = 0;
  bool quitRequested = false;
};

class HostWindow final : public shell::WindowControl {
 public:
  explicit HostWindow(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}

  void minimise() override;
  void maximise() override;
  void toggleMaximise() override;
  bool isMaximised() override;
  void quit() override;
  void emit(std::string_view event, std::string dataJson) override;

  WindowState state();
  // Blocks until quit() has been called.
  void waitForQuit();

 private:
  std::shared_ptr<EventHub> hub_;
  std::mutex mu_;
  std::condition_variable cv_;
  WindowState st_;
};

}  // namespace orvanlink::bridgehost
