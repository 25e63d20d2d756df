#pragma once
// The workers that run the page's bound-method calls: a few long-lived threads and a bounded
// queue, shared by both window shells and the bridge host.
//
// A thread per call made each call draw from a fresh malloc arena, so every large call (a
// sync allocates tens of MB) grew the process by another arena; a fixed set of threads keeps
// the number of arenas fixed too. Methods marked to answer at once (Method::atOnce: the window
// operations) never queue: they only hand work to the UI thread, so they answer even when
// every worker is busy on a slow call.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell {

// Calls `handler` with `argsJson`; what it throws becomes an error.
Result<std::string> callHandler(const Handler& handler, std::string_view argsJson);

class CallPool {
 public:
  // The call itself, run on a worker; what it throws becomes an error.
  using Work = std::move_only_function<Result<std::string>()>;
  // Receives the call's answer exactly once: on the worker after the call, or at once on the
  // submitting thread when the call was refused (queue full, pool closed), or on the closing
  // thread for a call still queued when the pool closes.
  using Done = std::move_only_function<void(Result<std::string>)>;

  // Three workers: calls are mostly network waits (sync, sign-in, server test) or short reads
  // of the catalog, so three let a slow sync and a sign-in run while the page's reads still
  // get through, on a machine with two cores.
  static constexpr std::size_t kWorkers = 3;
  // Calls waiting for a worker; more than this and the page is misbehaving.
  static constexpr std::size_t kMaxQueued = 64;

  explicit CallPool(std::size_t workers = kWorkers, std::size_t maxQueued = kMaxQueued);
  // Closes the pool (see close); calls already running finish on their own threads, which
  // then end. Never waits for a running call.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void submit(Work work, Done done);
  // Runs one call of `method`: on this thread when it answers at once (`done` is called before
  // this returns), else on a worker as submit does. `method` must outlive the call.
  void call(const Method& method, std::string argsJson, Done done);
  // Waits until no call is queued or running, at most `limit`; true when none is left.
  bool waitIdle(std::chrono::milliseconds limit);
  // Refuses new calls and answers the queued ones with an error; running calls go on.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvanlink::shell
