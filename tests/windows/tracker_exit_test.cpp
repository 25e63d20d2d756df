// The tracker's word on a process's end through the real CreateProcessW, WaitForSingleObject
// and GetExitCodeProcess: the recorder's own exit code, and TerminateProcess's code for a
// killed one.

#include <gtest/gtest.h>
#include <process.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanlink/launcher/launcher.hpp"

using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The launched tool reads its settings from this process's environment, so they must be set before
// the launch. A failed ASSERT leaves only this helper; the caller runs on.
void setEnv(const char* name, const std::string& value) {
  ASSERT_EQ(_putenv_s(name, value.c_str()), 0) << name;
}

class WindowsTrackerExit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("win-exit-" + std::to_string(_getpid()));
    fs::create_directories(root_);
    const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    tool_ = root_ / "tool.exe";
    fs::copy_file(fs::path(binDir) / "orvanlink-test-recorder-w.exe", tool_,
                  fs::copy_options::overwrite_existing);
    // With _putenv_s an empty value removes the variable.
    setEnv("ORVANLINK_RECORD_DIR", "");
    // The end is stored under mu_ before the notify, so a woken endOf finds it.
    key_ = tracker_.addExitListener([this](const ProcessExit& e) {
      {
        std::lock_guard lock(mu_);
        ends_.push_back(e);
      }
      cv_.notify_all();
    });
  }
  void TearDown() override {
    // A running executable cannot be deleted, so tools still tracked are killed before the folder
    // is removed.
    for (int64_t pid : tracker_.list()) tracker_.kill(pid);
    tracker_.removeExitListener(key_);
    setEnv("ORVANLINK_RECORD_EXIT_CODE", "0");
    setEnv("ORVANLINK_RECORD_SLEEP_MS", "0");
    std::error_code ec;
    // A tool that just ended may still hold its file for a moment.
    for (int i = 0; i < 50 && fs::remove_all(root_, ec) == static_cast<uintmax_t>(-1); ++i) {
      // Up to 50 tries, 20 ms apart, make about a second of waiting; after that the folder is left
      // behind without failing the test.
      std::this_thread::sleep_for(20ms);
    }
  }

  int64_t start(int code, int sleepMs) {
    setEnv("ORVANLINK_RECORD_EXIT_CODE", std::to_string(code));
    setEnv("ORVANLINK_RECORD_SLEEP_MS", std::to_string(sleepMs));
    auto res = launch(tracker_, {"custom", "h", "", "", tool_.string(), ""});
    EXPECT_TRUE(res) << res.error().text();
    return res ? res->pid : 0;
  }

  // Wine starts and ends processes slowly: a generous wait.
  std::optional<ProcessExit> endOf(int64_t pid) {
    std::unique_lock lock(mu_);
    std::optional<ProcessExit> found;
    // The predicate is checked before the first wait, so an end recorded earlier is found too.
    // After 30 s without a match the result is empty.
    cv_.wait_for(lock, 30s, [&] {
      for (const auto& e : ends_) {
        if (e.pid == pid) found = e;
      }
      return found.has_value();
    });
    return found;
  }

  ProcessTracker tracker_;
  uint64_t key_ = 0;
  fs::path root_, tool_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::vector<ProcessExit> ends_;
};

TEST_F(WindowsTrackerExit, ReportsTheExitCodeAfterTheRun) {
  const int64_t pid = start(3, 100);
  const auto end = endOf(pid);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 3);
  EXPECT_FALSE(end->killed);
  // The tool sleeps 100 ms before it exits, which sets the lower bound.
  EXPECT_GE(end->runtime, 100ms);
  EXPECT_EQ(tracker_.count(), 0u);
}

TEST_F(WindowsTrackerExit, AKilledToolEndsWithCodeOneAndIsMarked) {
  // The 60 s sleep keeps the tool alive until the kill, and its own code would be 0, so a status
  // of 1 comes from the kill.
  const int64_t pid = start(0, 60000);
  ASSERT_TRUE(tracker_.kill(pid));
  const auto end = endOf(pid);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 1);
  EXPECT_TRUE(end->killed);
}

}  // namespace
