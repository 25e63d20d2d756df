#pragma once
// Presses the OK button of every message box one thread shows while the watcher lives, as a
// person in front of the screen would, and counts the boxes. For tests of the window shell,
// whose failed starts show a box that waits for someone.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

class BoxWatcher {
 public:
  explicit BoxWatcher(DWORD thread)
      : watcher_([this, thread](std::stop_token stop) {
          while (!stop.stop_requested()) {
            EnumThreadWindows(
                thread,
                [](HWND hwnd, LPARAM self) -> BOOL {
                  wchar_t cls[16] = {};
                  GetClassNameW(hwnd, cls, 16);
                  if (std::wstring_view(cls) == L"#32770" && IsWindowVisible(hwnd)) {
                    reinterpret_cast<BoxWatcher*>(self)->press(hwnd);
                  }
                  return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Stops watching; the number of boxes seen.
  int stop() {
    watcher_.request_stop();
    watcher_.join();
    return static_cast<int>(seen_.size());
  }

 private:
  void press(HWND box) {
    if (std::find(seen_.begin(), seen_.end(), box) == seen_.end()) seen_.push_back(box);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  std::vector<HWND> seen_;  // the watcher's thread only, until stop
  std::jthread watcher_;
};
