// The bound-call pool: it never runs more calls at once than it has workers, refuses what
// does not fit its queue, turns what a call throws into an error, waits for calls on the way
// out without being held by one, and runs the methods marked to answer at once (the window
// operations) on the calling thread.

#include "orvanlink/shell/call_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvanlink/app/app.hpp"

using namespace std::chrono_literals;
using orvanlink::Result;
using orvanlink::shell::CallPool;

namespace {

// Calls that wait until the test opens the gate, counting how many run at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0, started = 0;

  CallPool::Work call(std::string answer) {
    return [this, answer]() -> Result<std::string> {
      std::unique_lock lock(mu);
      ++started;
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [this] { return open; });
      --running;
      return answer;
    };
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool waitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return started >= n; });
  }
};

// Collects answers from any thread.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Result<std::string>> got;

  CallPool::Done done() {
    return [this](Result<std::string> r) {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
  size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  int errorsContaining(std::string_view text) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& r : got) n += !r && r.error().message.find(text) != std::string::npos;
    return n;
  }
};

TEST(CallPool, RunsAtMostItsWorkersAtOnceAndRefusesWhatDoesNotFitTheQueue) {
  Gate gate;
  Answers answers;
  CallPool pool(2, 3);
  for (int i = 0; i < 2; ++i) pool.submit(gate.call("ok"), answers.done());
  ASSERT_TRUE(gate.waitStarted(2));
  for (int i = 0; i < 3; ++i) pool.submit(gate.call("ok"), answers.done());
  // Two running, three queued: the sixth is refused at once, on this thread.
  pool.submit(gate.call("ok"), answers.done());
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.errorsContaining("terlalu banyak"), 1);

  gate.release();
  ASSERT_TRUE(answers.waitFor(6));
  EXPECT_TRUE(pool.waitIdle(10s));
  EXPECT_EQ(gate.most, 2);
  EXPECT_EQ(gate.started, 5);
}

TEST(CallPool, TurnsWhatACallThrowsIntoAnError) {
  Answers answers;
  CallPool pool(1, 4);
  pool.submit([]() -> Result<std::string> { throw std::runtime_error("rusak"); }, answers.done());
  pool.submit([]() -> Result<std::string> { throw 7; }, answers.done());
  pool.submit([]() -> Result<std::string> { return "masih jalan"; }, answers.done());
  ASSERT_TRUE(answers.waitFor(3));
  ASSERT_FALSE(answers.got[0]);
  EXPECT_EQ(answers.got[0].error().message, "kesalahan internal: rusak");
  ASSERT_FALSE(answers.got[1]);
  EXPECT_EQ(answers.got[1].error().message, "kesalahan internal");
  EXPECT_EQ(answers.got[2].value_or(""), "masih jalan");

  const orvanlink::shell::Handler throwing = [](std::string_view) -> Result<std::string> {
    throw std::runtime_error("juga rusak");
  };
  auto direct = orvanlink::shell::callHandler(throwing, "[]");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "kesalahan internal: juga rusak");
}

TEST(CallPool, ShutDownWaitsForCallsInFlightButIsNotHeldByThem) {
  Gate gate;
  Answers answers;
  auto pool = std::make_unique<CallPool>(1, 8);
  pool->submit(gate.call("lambat"), answers.done());
  pool->submit(gate.call("antre"), answers.done());
  ASSERT_TRUE(gate.waitStarted(1));
  EXPECT_FALSE(pool->waitIdle(50ms));

  // Closing answers the queued call at once, refuses new ones, and leaves the running one be.
  pool->close();
  EXPECT_EQ(answers.errorsContaining("ditutup"), 1);
  pool->submit(gate.call("terlambat"), answers.done());
  EXPECT_EQ(answers.errorsContaining("ditutup"), 2);
  // Dropping the pool does not wait for the running call, which still answers afterwards.
  pool.reset();
  EXPECT_EQ(answers.count(), 2u);
  gate.release();
  ASSERT_TRUE(answers.waitFor(3));
  EXPECT_EQ(answers.got[2].value_or(""), "lambat");
  EXPECT_EQ(gate.started, 1);
}

TEST(CallPool, AMethodMarkedAtOnceAnswersOnTheCallingThreadWhileEveryWorkerIsBusy) {
  Gate gate;
  Answers answers;
  CallPool pool(1, 4);
  pool.submit(gate.call("lambat"), answers.done());
  ASSERT_TRUE(gate.waitStarted(1));

  const auto caller = std::this_thread::get_id();
  auto ranOn = [](std::thread::id* where) {
    return [where](std::string_view args) -> Result<std::string> {
      *where = std::this_thread::get_id();
      return std::string(args);
    };
  };
  std::thread::id atOnceOn, queuedOn;
  const orvanlink::shell::Method atOnce{ranOn(&atOnceOn), true};
  const orvanlink::shell::Method queued{ranOn(&queuedOn), false};
  pool.call(atOnce, "[1]", answers.done());
  ASSERT_EQ(answers.count(), 1u) << "answered before call returned";
  EXPECT_EQ(answers.got[0].value_or(""), "[1]");
  EXPECT_EQ(atOnceOn, caller);

  pool.call(queued, "[2]", answers.done());
  EXPECT_EQ(answers.count(), 1u) << "waits behind the busy worker";
  gate.release();
  ASSERT_TRUE(answers.waitFor(3));
  EXPECT_TRUE(pool.waitIdle(10s));
  EXPECT_NE(queuedOn, caller);
}

TEST(CallPool, OnlyTheWindowOperationsOfTheBoundMethodsAnswerAtOnce) {
  const auto table = orvanlink::app::bindMethods(std::make_shared<orvanlink::app::App>(
      std::make_shared<orvanlink::launcher::ProcessTracker>()));
  std::vector<std::string> atOnce;
  for (const auto& [name, method] : table) {
    if (method.atOnce) atOnce.push_back(name);
  }
  EXPECT_EQ(atOnce, (std::vector<std::string>{"CloseWindow", "IsMaximised", "MinimiseWindow",
                                              "ToggleMaximise"}));
}

}  // namespace
