/*
 * Fans page events out to the open streams and keeps window operations as recorded state.
 * publish() frames a message and appends it to the queue of each registered stream; next() sleeps
 * until its stream has something queued, then drains it. One mutex and one condition variable
 * serve the whole hub, while HostWindow has its own pair. A stream gets only what is published
 * after its open().
 */
#include "events.hpp"

#include <algorithm>

namespace orvanlink::bridgehost {

std::shared_ptr<EventHub::Stream> EventHub::open() {
  auto s = std::make_shared<Stream>();
  std::lock_guard lock(mu_);
  streams_.push_back(s);
  return s;
}

void EventHub::close(const std::shared_ptr<Stream>& s) {
  std::lock_guard lock(mu_);
  std::erase(streams_, s);
}

void EventHub::publish(std::string_view event, std::string_view dataJson) {
  std::string msg = "event: ";
  msg += event;
  msg += '\n';
  // A data line ends at a line break, so a payload with breaks goes out as several lines.
  size_t start = 0;
  // Runs at least once, so an empty payload still gives one "data: " line; "a\nb" gives "data: a"
  // and "data: b".
  for (;;) {
    const size_t nl = dataJson.find('\n', start);
    msg += "data: ";
    msg += dataJson.substr(start, nl == std::string_view::npos ? nl : nl - start);
    msg += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  msg += '\n';
  {
    std::lock_guard lock(mu_);
    for (auto& s : streams_) s->pending.push_back(msg);
  }
  // All streams wait on this one condition variable, so waking a single waiter could pick one
  // whose stream is no longer registered.
  cv_.notify_all();
}

std::optional<std::string> EventHub::next(const std::shared_ptr<Stream>& s,
                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !s->pending.empty(); });
  // Closing wins over delivery: messages still queued at shutdown are dropped.
  if (closed_) return std::nullopt;
  std::string out;
  while (!s->pending.empty()) {
    out += s->pending.front();
    s->pending.pop_front();
  }
  return out;
}

void EventHub::shutdown() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

size_t EventHub::streams() {
  std::lock_guard lock(mu_);
  return streams_.size();
}

void HostWindow::minimise() {
  std::lock_guard lock(mu_);
  st_.minimised = true;
  ++st_.minimiseCalls;
}

void HostWindow::maximise() {
  std::lock_guard lock(mu_);
  st_.maximised = true;
  st_.minimised = false;
  ++st_.maximiseCalls;
}

void HostWindow::toggleMaximise() {
  std::lock_guard lock(mu_);
  st_.maximised = !st_.maximised;
  st_.minimised = false;
  ++st_.toggleCalls;
}

bool HostWindow::isMaximised() {
  std::lock_guard lock(mu_);
  return st_.maximised;
}

void HostWindow::quit() {
  {
    std::lock_guard lock(mu_);
    st_.quitRequested = true;
  }
  cv_.notify_all();
}

void HostWindow::emit(std::string_view event, std::string dataJson) {
  hub_->publish(event, dataJson);
}

WindowState HostWindow::state() {
  std::lock_guard lock(mu_);
  return st_;
}

void HostWindow::waitForQuit() {
  std::unique_lock lock(mu_);
  // The predicate makes a quit() that came before this call count, so the wait then returns at
  // once.
  cv_.wait(lock, [&] { return st_.quitRequested; });
}

}  // namespace orvanlink::bridgehost
