// The bound-call workers: detached threads sharing the queue's state, so a worker that is
// still inside a slow call when its pool goes away finishes that call and ends by itself
// instead of holding up (or being joined from) whoever dropped the pool.

#include "orvanlink/shell/call_pool.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvanlink::shell {

namespace {

Result<std::string> runGuarded(CallPool::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(std::string("kesalahan internal: ") + e.what());
  } catch (...) {
    return fail("kesalahan internal");
  }
}

// Hands the memory that calls allocated and freed back to the system. A sync allocates tens
// of MB of short-lived memory on whichever worker ran it, and glibc keeps what each worker's
// arena once held: without this the program grows to several such peaks and stays there.
// Called when the pool has nothing left to do, so it costs no call any time.
void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Large blocks (a sync's body, the cache text, the device list as JSON: MBs each) come from
// the system and go straight back to it. Left alone, glibc raises its mmap threshold once
// such a block is freed and serves the next ones from the arenas, where the fragments that
// the workers' calls leave between them keep tens of MB each for good. Process-wide, set
// once, before the first call runs.
void tuneAllocator() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
#endif
}

void answer(CallPool::Done& done, Result<std::string> result) {
  try {
    done(std::move(result));
  } catch (...) {
    // An answer that cannot be delivered has nowhere else to go; the worker carries on.
  }
}

}  // namespace

Result<std::string> callHandler(const Handler& handler, std::string_view argsJson) {
  CallPool::Work work = [&] { return handler(argsJson); };
  return runGuarded(work);
}

struct CallPool::State {
  struct Call {
    Work work;
    Done done;
  };
  std::mutex mu;
  std::condition_variable wake;  // a call was queued, or the pool closed
  std::condition_variable idle;  // the last queued or running call finished
  std::deque<Call> queue;
  std::size_t maxQueued = 0;
  std::size_t running = 0;
  bool closed = false;

  static void work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      self->wake.wait(lock, [&] { return self->closed || !self->queue.empty(); });
      if (self->queue.empty()) return;  // closed and nothing left
      Call call = std::move(self->queue.front());
      self->queue.pop_front();
      ++self->running;
      lock.unlock();
      answer(call.done, runGuarded(call.work));
      call = {};  // what the call held goes before it counts as finished
      lock.lock();
      if (--self->running == 0 && self->queue.empty()) {
        lock.unlock();
        releaseFreedMemory();
        lock.lock();
        if (self->running == 0 && self->queue.empty()) self->idle.notify_all();
      }
    }
  }
};

CallPool::CallPool(std::size_t workers, std::size_t maxQueued) : state_(std::make_shared<State>()) {
  tuneAllocator();
  state_->maxQueued = maxQueued;
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    try {
      std::thread([s = state_] { State::work(s); }).detach();
    } catch (const std::system_error&) {
      if (i == 0) throw;  // not even one worker: nothing could ever run
      break;
    }
  }
}

CallPool::~CallPool() {
  close();
}

void CallPool::submit(Work work, Done done) {
  const char* refusal = nullptr;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) {
      refusal = "program sedang ditutup";
    } else if (state_->queue.size() >= state_->maxQueued) {
      refusal = "terlalu banyak panggilan yang menunggu";
    } else {
      state_->queue.push_back({std::move(work), std::move(done)});
      state_->wake.notify_one();
      return;
    }
  }
  answer(done, fail(refusal));
}

void CallPool::call(const Method& method, std::string argsJson, Done done) {
  if (method.atOnce) {
    answer(done, callHandler(method.handler, argsJson));
    return;
  }
  submit([&method, args = std::move(argsJson)] { return method.handler(args); }, std::move(done));
}

bool CallPool::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, limit,
                               [&] { return state_->running == 0 && state_->queue.empty(); });
}

void CallPool::close() {
  std::deque<State::Call> dropped;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->wake.notify_all();
    if (state_->running == 0) state_->idle.notify_all();
  }
  for (auto& call : dropped) answer(call.done, fail("program sedang ditutup"));
}

}  // namespace orvanlink::shell
