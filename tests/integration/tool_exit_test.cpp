// The end of a started tool: the tracker's waiter tells its listener how the process ended, and
// App turns that into the app:process "exit" event after the tool's "start" event. The recorder
// helper stands in for the tools; it exits with ORVANLINK_RECORD_EXIT_CODE after
// ORVANLINK_RECORD_SLEEP_MS.

#include <signal.h>

#include <chrono>
#include <condition_variable>

#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;
using launcher::ProcessExit;
using launcher::ProcessTracker;

namespace {

// What the listener heard, for the test thread to wait on.
class Heard {
 public:
  void add(const ProcessExit& e) {
    {
      std::lock_guard lock(mu_);
      ends_.push_back(e);
    }
    cv_.notify_all();
  }
  // The end of `pid`, waiting at most `limit` for it.
  std::optional<ProcessExit> of(int64_t pid, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::optional<ProcessExit> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& e : ends_) {
        if (e.pid == pid) found = e;
      }
      return found.has_value();
    });
    return found;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return ends_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ProcessExit> ends_;
};

class ToolExit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-tool-exit");
    tool_ = env_->root() / "tools" / "tool.exe";
    fs::create_directories(tool_.parent_path());
    fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tool_);
    ::setenv("ORVANLINK_RECORD_DIR", "", 1);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void TearDown() override {
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
  }

  // Starts the stand-in tool, which exits with `code` after `sleepMs`.
  Result<launcher::LaunchResult> start(int code, int sleepMs) {
    ::setenv("ORVANLINK_RECORD_EXIT_CODE", std::to_string(code).c_str(), 1);
    ::setenv("ORVANLINK_RECORD_SLEEP_MS", std::to_string(sleepMs).c_str(), 1);
    return launcher::launch(*tracker_, {"custom", "h", "", "", tool_.string(), ""});
  }

  std::shared_ptr<ProcessTracker> tracker_ = std::make_shared<ProcessTracker>();
  static inline Env* env_ = nullptr;
  static inline fs::path tool_;
};

TEST_F(ToolExit, TheListenerHearsEachEndWithItsStatusAndRuntime) {
  Heard heard;
  const auto key = tracker_->addExitListener([&](const ProcessExit& e) { heard.add(e); });
  struct Case {
    int code, sleepMs;
  };
  for (const Case c : {Case{3, 100}, Case{0, 0}, Case{255, 0}}) {
    SCOPED_TRACE(c.code);
    auto res = start(c.code, c.sleepMs);
    ASSERT_TRUE(res) << res.error().text();
    const auto end = heard.of(res->pid);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, c.code);
    EXPECT_FALSE(end->killed);
    EXPECT_GE(end->runtime, std::chrono::milliseconds(c.sleepMs));
    EXPECT_LT(end->runtime, 10s);
    // The table no longer holds the process when the listener hears of it.
    EXPECT_FALSE(tracker_->kill(res->pid));
  }
  tracker_->removeExitListener(key);
}

TEST_F(ToolExit, AKilledToolEndsByItsSignalAndIsMarked) {
  Heard heard;
  const auto key = tracker_->addExitListener([&](const ProcessExit& e) { heard.add(e); });
  auto res = start(0, 60000);
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(tracker_->kill(res->pid));
  const auto end = heard.of(res->pid);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->killed);
  EXPECT_EQ(end->status, 128 + SIGKILL);
  tracker_->removeExitListener(key);
}

// Removing a listener waits for a call in progress, so its owner may go away right after.
TEST_F(ToolExit, RemovingAListenerWaitsForItsRunningCall) {
  std::atomic<bool> entered{false}, finished{false};
  const auto key = tracker_->addExitListener([&](const ProcessExit&) {
    entered = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  auto res = start(0, 0);
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  tracker_->removeExitListener(key);
  EXPECT_TRUE(finished);

  // Ends after that reach nobody.
  entered = false;
  res = start(0, 0);
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(eventually([&] { return tracker_->count() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(entered);
}

// App: each tool that Launch started is reported once more when it ends, after its start, with
// the tool's name and device; a tool that ends at once keeps that order too.
TEST_F(ToolExit, AppReportsTheEndAfterTheStart) {
  const fs::path data = env_->freshDataDir();
  fs::create_directories(data);
  writeText(data / "settings.json", settingsFile("http://127.0.0.1:9", "t",
                                                 R"({"Custom": )" + quote(tool_.string()) + "}"));
  auto app = std::make_shared<app::App>(tracker_);
  auto ctx = std::make_shared<FakeWindow>();
  app->startup(ctx);
  markSignedIn(*app);
  auto table = app::bindMethods(app);
  auto launch = [&](int code, int sleepMs) {
    ::setenv("ORVANLINK_RECORD_EXIT_CODE", std::to_string(code).c_str(), 1);
    ::setenv("ORVANLINK_RECORD_SLEEP_MS", std::to_string(sleepMs).c_str(), 1);
    auto r = call(table, "Launch", R"(["d1", "Server A", "custom", "10.0.0.5", "", "", ""])");
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? parsed(r.json)["pid"].GetInt64() : int64_t{0};
  };
  auto eventsOf = [&](int64_t pid, size_t want) {
    std::vector<std::string> got;
    eventually([&] {
      for (auto& e : ctx->takeEvents()) {
        EXPECT_EQ(e.name, "app:process");
        const std::string key = "\"pid\":" + std::to_string(pid);
        if (e.data.find(key + ",") != std::string::npos ||
            e.data.find(key + "}") != std::string::npos) {
          got.push_back(e.data);
        }
      }
      return got.size() >= want;
    });
    return got;
  };
  const std::string who = R"("app":"tool.exe","device":"Server A",)";
  // The run time the event reports is whole seconds of the tool's life, which on a busy machine
  // can pass a second even for a tool that ends at once: it must lie within what the test saw.
  // Returns the event with that value replaced by `seconds`.
  auto checkSeconds = [](std::string event, std::chrono::steady_clock::time_point launched) {
    const auto seen = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - launched)
                          .count();
    const std::string key = R"("seconds":)";
    const size_t at = event.find(key);
    if (at == std::string::npos) return event;
    const size_t from = at + key.size();
    const size_t to = event.find_first_not_of("0123456789", from);
    const long long reported = std::stoll(event.substr(from, to - from));
    EXPECT_GE(reported, 0);
    EXPECT_LE(reported, seen) << event;
    return event.replace(from, to - from, "seconds");
  };

  struct Case {
    int code, sleepMs;
  };
  for (const Case c : {Case{3, 100}, Case{7, 0}}) {
    SCOPED_TRACE(c.code);
    const auto launched = std::chrono::steady_clock::now();
    const int64_t pid = launch(c.code, c.sleepMs);
    const auto events = eventsOf(pid, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"action":"start",)" + who + R"("pid":)" + std::to_string(pid) + "}");
    EXPECT_EQ(checkSeconds(events[1], launched),
              R"({"action":"exit",)" + who + R"("killed":false,"pid":)" + std::to_string(pid) +
                  R"(,"seconds":seconds,"status":)" + std::to_string(c.code) + "}");
  }

  // KillProcess: the end is reported, marked as the user's doing.
  const auto launched = std::chrono::steady_clock::now();
  const int64_t pid = launch(0, 60000);
  ASSERT_TRUE(call(table, "KillProcess", "[" + std::to_string(pid) + "]").ok);
  const auto events = eventsOf(pid, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(checkSeconds(events[1], launched), R"({"action":"exit",)" + who +
                                                   R"("killed":true,"pid":)" + std::to_string(pid) +
                                                   R"(,"seconds":seconds,"status":137})");

  // Once the App is gone, ends are no longer reported (and nothing touches it).
  const int64_t last = launch(0, 300);
  eventsOf(last, 1);
  table.clear();  // the bound methods hold the App too
  app.reset();
  ASSERT_TRUE(eventually([&] { return tracker_->count() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ctx->takeEvents().empty());
}

}  // namespace
