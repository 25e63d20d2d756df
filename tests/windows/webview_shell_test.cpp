// The Win32 + WebView2 shell with stand-in web-view objects behind its environment factory
// (webview_standin.hpp). The window, its message loop and the bound-method threads are the real
// ones, under Wine.
//
// The start-up hook drives each run from its background thread: it inspects the window,
// raises web-view events on the window's thread (through a subclass of the window procedure)
// and finally closes the window; the test thread checks what was recorded once Run returns.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "box_watcher.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "shell_windows.hpp"
#include "webview_standin.hpp"

namespace {

// The page's methods: an echo, a failure, one that records its calls, one marked to answer at
// once that notes its thread, and one that only returns once as many calls of it run at the
// same time as the call pool has workers.
struct Methods {
  std::atomic<int> recorded{0};
  std::latch together{static_cast<std::ptrdiff_t>(CallPool::kWorkers)};
  std::atomic<DWORD> ranOn{0};  // the thread "Here" (marked to answer at once) ran on
  MethodTable table() {
    MethodTable t;
    t["Echo"].handler = [](std::string_view args) -> Result<std::string> {
      return std::string(args);
    };
    t["Fail"].handler = [](std::string_view) -> Result<std::string> { return fail("gagal total"); };
    t["Record"].handler = [this](std::string_view) -> Result<std::string> {
      ++recorded;
      return std::string("null");
    };
    t["Here"] = {[this](std::string_view) -> Result<std::string> {
                   ranOn = GetCurrentThreadId();
                   return std::string("null");
                 },
                 true};
    t["Together"].handler = [this](std::string_view) -> Result<std::string> {
      together.count_down();
      if (!together.try_wait()) {
        // wait_for is missing on std::latch: poll for a bounded time instead.
        for (int i = 0; i < 500 && !together.try_wait(); ++i) std::this_thread::sleep_for(10ms);
      }
      if (!together.try_wait()) return fail("panggilan tidak berjalan bersamaan");
      return std::string("true");
    };
    return t;
  }
};

struct Observed {
  LONG_PTR style = 0;
  RECT window{}, client{}, work{};
  std::wstring title;
  MINMAXINFO minmax{};
  std::vector<std::pair<std::string, LRESULT>> hits;
  BOOL navForeignCancelled = FALSE, navOwnCancelled = TRUE, newWindowHandled = FALSE;
  Response index, script, missing, escape;
  bool answered = false, failed = false, unknown = false, foreignIgnored = false, atOnce = false;
  bool together = false, event = false, maximised = false, restored = false, minimised = false;
  BOOL visibleAtStart = -1, visibleMinimised = -1, visibleRestored = -1;
  int captionPressesWithoutButton = -1, captionPressesWithButton = -1;
  RECT maximisedBounds{};
};

// Everything the driver does with a running shell, from the start-up hook's thread.
void drive(const std::shared_ptr<WindowControl>& ctx, FakeEnvironment* env, FakeView* view,
           Recorded& rec, Methods& methods, Observed& o) {
  const HWND hwnd = env->parent_;
  gShellProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&testProc)));

  // The window: styles, title, size, centring, minimum size.
  {
    std::lock_guard lock(rec.mu);
    o.visibleAtStart = rec.visible;
  }
  o.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  o.title = title;
  GetWindowRect(hwnd, &o.window);
  GetClientRect(hwnd, &o.client);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  o.work = monitor.rcWork;
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&o.minmax));

  // Hit-testing: every edge and corner resizes, the page area is the page's.
  const RECT& w = o.window;
  const int midX = (w.left + w.right) / 2, midY = (w.top + w.bottom) / 2;
  const struct {
    const char* name;
    int x, y;
  } points[] = {
      {"top", midX, w.top + 1},
      {"bottom", midX, w.bottom - 2},
      {"left", w.left + 1, midY},
      {"right", w.right - 2, midY},
      {"topleft", w.left + 1, w.top + 1},
      {"topright", w.right - 2, w.top + 1},
      {"bottomleft", w.left + 1, w.bottom - 2},
      {"bottomright", w.right - 2, w.bottom - 2},
      {"topleft-along-top", w.left + 10, w.top + 1},
      {"page", midX, w.top + 30},
  };
  for (const auto& p : points) {
    o.hits.emplace_back(p.name, SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)));
  }

  // Navigation and new windows.
  auto* foreign = new FakeNavigationArgs(L"https://example.com/");
  auto* own = new FakeNavigationArgs(kOrigin + L"index.html");
  auto* popup = new FakeNewWindowArgs;
  onWindowThread(hwnd, [&] {
    view->navigation->Invoke(view, foreign);
    view->navigation->Invoke(view, own);
    view->newWindow->Invoke(view, popup);
  });
  o.navForeignCancelled = foreign->cancelled;
  o.navOwnCancelled = own->cancelled;
  o.newWindowHandled = popup->handled;
  foreign->Release();
  own->Release();
  popup->Release();

  // Page files.
  o.index = request(hwnd, view, kOrigin + L"index.html");
  o.script = request(hwnd, view, kOrigin + L"assets/app.js?v=1");
  o.missing = request(hwnd, view, kOrigin + L"nothing.css");
  o.escape = request(hwnd, view, kOrigin + L"assets/../../index.html");

  // Calls: result, rejection, unknown method; a foreign document is ignored.
  const std::wstring page = kOrigin + L"index.html";
  pageMessage(hwnd, view, page, L"call\n1\nEcho\n[\"hal\u00f4\",2]");
  pageMessage(hwnd, view, page, L"call\n2\nFail\n[]");
  pageMessage(hwnd, view, page, L"call\n3\nNope\n[]");
  pageMessage(hwnd, view, L"https://example.com/", L"call\n4\nRecord\n[]");
  pageMessage(hwnd, view, page, L"call\n5\nRecord\n[]");
  // The method's text comes back whole, as UTF-8 inside a JSON string.
  o.answered = rec.waitFor(
      [&] { return rec.postedContains("{\"id\":1,\"result\":\"[\\\"hal\xC3\xB4\\\",2]\"}"); });
  o.failed =
      rec.waitFor([&] { return rec.postedContains("{\"id\":2,\"error\":\"gagal total\"}"); });
  o.unknown = rec.waitFor(
      [&] { return rec.postedContains("{\"id\":3,\"error\":\"metode tidak dikenal: Nope\"}"); });
  const bool fiveDone =
      rec.waitFor([&] { return rec.postedContains("{\"id\":5,\"result\":\"null\"}"); });
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(rec.mu);
    o.foreignIgnored = fiveDone && methods.recorded.load() == 1;
    for (const auto& p : rec.posted) {
      if (p.starts_with("{\"id\":4")) o.foreignIgnored = false;
    }
  }

  // A method marked to answer at once runs on the window thread, answered before the message
  // handler returns.
  pageMessage(hwnd, view, page, L"call\n6\nHere\n[]");
  o.atOnce = methods.ranOn.load() == GetWindowThreadProcessId(hwnd, nullptr);

  // Calls at once: each returns only when every worker runs one.
  constexpr int kTogether = static_cast<int>(CallPool::kWorkers);
  for (int id = 10; id < 10 + kTogether; ++id) {
    pageMessage(hwnd, view, page, L"call\n" + std::to_wstring(id) + L"\nTogether\n[]");
  }
  o.together = rec.waitFor([&] {
    for (int id = 10; id < 10 + kTogether; ++id) {
      if (!rec.postedContains("{\"id\":" + std::to_string(id) + ",\"result\":\"true\"}")) {
        return false;
      }
    }
    return true;
  });

  // An event from this (another) thread.
  ctx->emit("app:process", "{\"action\":\"start\",\"pid\":7}");
  o.event = rec.waitFor([&] {
    return rec.postedContains(
        "{\"event\":\"app:process\",\"data\":\"{\\\"action\\\":\\\"start\\\",\\\"pid\\\":7}\"}");
  });

  // A drag report while no button is down starts no move.
  pageMessage(hwnd, view, page, L"drag");
  onWindowThread(hwnd, [] {});  // anything the drag posted has been handled after this
  o.captionPressesWithoutButton = gCaptionPresses.load();

  // With the primary button held on the page, a drag report moves the window as its title
  // bar would (the subclass takes the caption press instead of starting the move).
  SetCursorPos((o.window.left + o.window.right) / 2, o.window.top + 30);
  INPUT press{};
  press.type = INPUT_MOUSE;
  press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  SendInput(1, &press, sizeof press);
  for (int i = 0; i < 100 && (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  pageMessage(hwnd, view, page, L"drag");
  onWindowThread(hwnd, [] {});
  o.captionPressesWithButton = gCaptionPresses.load();
  INPUT release = press;
  release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &release, sizeof release);

  // Window operations from this thread.
  ctx->maximise();
  for (int i = 0; i < 100 && !ctx->isMaximised(); ++i) std::this_thread::sleep_for(20ms);
  o.maximised = ctx->isMaximised();
  onWindowThread(hwnd, [] {});
  {
    std::lock_guard lock(rec.mu);
    o.maximisedBounds = rec.bounds;
  }
  ctx->toggleMaximise();
  for (int i = 0; i < 100 && ctx->isMaximised(); ++i) std::this_thread::sleep_for(20ms);
  o.restored = !ctx->isMaximised();
  ctx->minimise();
  for (int i = 0; i < 100 && !IsIconic(hwnd); ++i) std::this_thread::sleep_for(20ms);
  o.minimised = IsIconic(hwnd) != FALSE;
  onWindowThread(hwnd, [] {});  // the minimised window's WM_SIZE has been handled
  {
    std::lock_guard lock(rec.mu);
    o.visibleMinimised = rec.visible;
  }
  onWindowThread(hwnd, [&] { ShowWindow(hwnd, SW_RESTORE); });
  {
    std::lock_guard lock(rec.mu);
    o.visibleRestored = rec.visible;
  }

  // Closing the window as the system does.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

TEST(WebViewShell, WindowPageBridgeAndClosing) {
  StandIn web;
  Recorded& rec = web.rec;
  FakeView* view = web.view;
  FakeEnvironment* env = web.env;
  Methods methods;
  Observed o;
  int shutdowns = 0;
  bool startupRan = false;

  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
    startupRan = true;
    drive(ctx, env, view, rec, methods, o);
  };
  hooks.shutdown = [&](std::shared_ptr<WindowControl>) { ++shutdowns; };
  const auto table = methods.table();
  const auto result = detail::runShell(WindowOptions{}, table, hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(startupRan);
  // The profile goes under the user's local application data.
  EXPECT_TRUE(rec.profileFolder.ends_with(L"\\OrvanLink\\WebView2")) << toUtf8(rec.profileFolder);

  // The window.
  EXPECT_EQ(o.title, L"OrvanLink Launcher");
  EXPECT_EQ(o.style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU),
            WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU);
  EXPECT_EQ(o.window.right - o.window.left, 1000);
  EXPECT_EQ(o.window.bottom - o.window.top, 640);
  // No title bar or border: the client area is the whole window.
  EXPECT_EQ(o.client.right, 1000);
  EXPECT_EQ(o.client.bottom, 640);
  EXPECT_NEAR((o.window.left + o.window.right) / 2, (o.work.left + o.work.right) / 2, 1);
  EXPECT_NEAR((o.window.top + o.window.bottom) / 2, (o.work.top + o.work.bottom) / 2, 1);
  EXPECT_EQ(o.minmax.ptMinTrackSize.x, 760);
  EXPECT_EQ(o.minmax.ptMinTrackSize.y, 480);
  EXPECT_EQ(rec.background.A, 255);
  EXPECT_EQ(rec.background.R, 2);
  EXPECT_EQ(rec.background.G, 2);
  EXPECT_EQ(rec.background.B, 3);

  const std::pair<std::string, LRESULT> hits[] = {
      {"top", HTTOP},
      {"bottom", HTBOTTOM},
      {"left", HTLEFT},
      {"right", HTRIGHT},
      {"topleft", HTTOPLEFT},
      {"topright", HTTOPRIGHT},
      {"bottomleft", HTBOTTOMLEFT},
      {"bottomright", HTBOTTOMRIGHT},
      {"topleft-along-top", HTTOPLEFT},
      {"page", HTCLIENT},
  };
  ASSERT_EQ(o.hits.size(), std::size(hits));
  for (size_t i = 0; i < o.hits.size(); ++i) {
    EXPECT_EQ(o.hits[i], hits[i]) << hits[i].first;
  }

  // The web view: the bridge script at document creation, the page on its origin, release
  // switches for the browser's own tools, the resize strips left to the window.
  EXPECT_EQ(rec.script, toWide(bridgeScript(table)));
  EXPECT_EQ(rec.navigated, kOrigin + L"index.html");
  EXPECT_FALSE(rec.navigatedBeforeScript);  // the page opens once the bridge is in place
  EXPECT_EQ(rec.filter, kOrigin + L"*");
  const BOOL tools = shell::releaseBuild() ? FALSE : TRUE;
  EXPECT_EQ(rec.devTools, tools);
  EXPECT_EQ(rec.contextMenus, tools);
  EXPECT_EQ(rec.accelerators, tools);
  // No page zoom, no browser store of passwords or form entries; the title bar native where the
  // runtime can, from the first page on.
  EXPECT_EQ(rec.zoom, FALSE);
  EXPECT_EQ(rec.passwordSaving, FALSE);
  EXPECT_EQ(rec.autofill, FALSE);
  EXPECT_EQ(rec.nonClientRegions, TRUE);
  EXPECT_TRUE(rec.nonClientRegionsBeforeNavigation);
  EXPECT_TRUE(o.navForeignCancelled);
  EXPECT_FALSE(o.navOwnCancelled);
  EXPECT_TRUE(o.newWindowHandled);

  // Page files.
  EXPECT_EQ(o.index.status, 200);
  EXPECT_NE(o.index.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  // The page's policy: images, like everything else, from the page alone.
  EXPECT_EQ(headerOf(o.index, "Content-Security-Policy"), pagePolicy()) << o.index.headers;
  EXPECT_TRUE(o.index.body.starts_with("<!DOCTYPE html>")) << o.index.body.substr(0, 40);
  EXPECT_EQ(o.script.status, 200);
  EXPECT_NE(o.script.headers.find("Content-Type: text/javascript; charset=utf-8"),
            std::string::npos);
  EXPECT_FALSE(o.script.body.empty());
  EXPECT_EQ(o.missing.status, 404);
  EXPECT_EQ(o.missing.body, "not found");
  EXPECT_EQ(o.escape.status, 404);

  // The bridge.
  EXPECT_TRUE(o.answered);
  EXPECT_TRUE(o.failed);
  EXPECT_TRUE(o.unknown);
  EXPECT_TRUE(o.foreignIgnored);
  EXPECT_TRUE(o.atOnce);
  EXPECT_TRUE(o.together);
  EXPECT_TRUE(o.event);
  EXPECT_EQ(o.captionPressesWithoutButton, 0);
  EXPECT_EQ(o.captionPressesWithButton, 1);

  // Window operations and closing.
  EXPECT_TRUE(o.maximised);
  EXPECT_EQ(o.maximisedBounds.left, 0);  // maximised: no resize strips
  EXPECT_TRUE(o.restored);
  EXPECT_TRUE(o.minimised);
  EXPECT_EQ(o.visibleAtStart, TRUE);
  EXPECT_EQ(o.visibleMinimised, FALSE);  // hidden while minimised
  EXPECT_EQ(o.visibleRestored, TRUE);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_TRUE(rec.controllerClosed);
  // Every handler was taken off with its own token before the controller closed.
  EXPECT_EQ(rec.handlersAdded, 5);
  EXPECT_EQ(rec.removedAtClose, 5);
  EXPECT_EQ(rec.wrongRemovals, 0);
  EXPECT_FALSE(rec.closedInHandler);
}

// --- photos ---------------------------------------------------------------------------------

const std::string kPng("\x89PNG\r\n\x1a\n\0\xff", 10);

// The program's photos: a PNG header, then "<id>#<index>". "slow" takes a second and a half,
// "gate" waits until `open` (counted in `held` and `released`), "missing" is not there. Notes
// each call and its thread.
struct Photos {
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<DWORD> threads;
  std::atomic<bool> open{false};
  std::atomic<int> held{0}, released{0};

  PhotoSource source() {
    return [this](const PhotoRef& ref) -> Result<Photo> {
      {
        std::lock_guard lock(mu);
        asked.push_back(ref.deviceId + "#" + std::to_string(ref.index));
        threads.push_back(GetCurrentThreadId());
      }
      if (ref.deviceId == "slow") std::this_thread::sleep_for(1500ms);
      if (ref.deviceId == "gate") {
        ++held;
        for (int i = 0; !open.load() && i < 1000; ++i) std::this_thread::sleep_for(10ms);
        ++released;
      }
      if (ref.deviceId == "missing") return fail("foto tidak ada");
      return Photo{"image/png", kPng + ref.deviceId + "#" + std::to_string(ref.index)};
    };
  }
};

// Photos are fetched off the window's thread and answered later through its message loop, with
// the photo's own type and a policy that lets nothing in it run; a path that names no photo, or
// a photo the program cannot get, is "not found". Meanwhile the window answers everything else,
// and only page files (not photos) wait for what the page's first calls read.
TEST(WebViewShell, PhotosAreAnsweredLaterFromTheMessageLoop) {
  StandIn web;
  Recorded& rec = web.rec;
  FakeView* view = web.view;
  Photos photos;
  Methods methods;
  std::atomic<int> pagesPrepared{0};
  WindowOptions options;
  options.photo = photos.source();
  options.beforePage = [&] { ++pagesPrepared; };

  const struct {
    const char* name;
    std::wstring path;
    int status;
    std::string body;
  } cases[] = {
      {"a photo, its id escaped, with the page's version", L"photo/dev%201/2?v=7", 200,
       kPng + "dev 1#2"},
      {"an index that is no number", L"photo/dev1/x", 404, "foto tidak tersedia"},
      {"no index", L"photo/dev1", 404, "foto tidak tersedia"},
      {"a photo the program cannot get", L"photo/missing/0", 404, "foto tidak tersedia"},
  };
  std::vector<PhotoRequest> answered;
  PhotoRequest slow;
  Response pageWhileSlow;
  bool callWhileSlow = false, slowPendingAfterBoth = false;
  int pagesForPhotos = -1;
  DWORD windowThread = 0;

  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
    const HWND hwnd = web.env->parent_;
    windowThread = GetWindowThreadProcessId(hwnd, nullptr);
    subclassWindow(hwnd);
    for (const auto& c : cases) answered.push_back(startRequest(hwnd, view, kOrigin + c.path));
    for (auto& a : answered) a.log->waitCompleted();
    pagesForPhotos = pagesPrepared.load();

    // A photo that takes its time holds up neither a page file nor a bound call.
    slow = startRequest(hwnd, view, kOrigin + L"photo/slow/0?v=1");
    pageWhileSlow = request(hwnd, view, kOrigin + L"index.html");
    pageMessage(hwnd, view, kOrigin + L"index.html", L"call\n1\nEcho\n[1]");
    callWhileSlow =
        rec.waitFor([&] { return rec.postedContains("{\"id\":1,\"result\":\"[1]\"}"); }, 1s);
    slowPendingAfterBoth = !slow.log->completed();
    slow.log->waitCompleted();
    ctx->quit();
  };
  const auto result = detail::runShell(options, methods.table(), hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(answered.size(), std::size(cases));

  for (size_t i = 0; i < answered.size(); ++i) {
    const auto& c = cases[i];
    DeferralLog& log = *answered[i].log;
    EXPECT_TRUE(answered[i].pendingAfterEvent) << c.name;
    EXPECT_EQ(log.completes, 1) << c.name;
    EXPECT_TRUE(log.responseFirst) << c.name;
    EXPECT_FALSE(log.wrongThread) << c.name;
    EXPECT_FALSE(log.releasedOpen) << c.name;
    const Response& r = log.response;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(headerOf(r, "Content-Type"),
              c.status == 200 ? "image/png" : "text/plain; charset=utf-8")
        << c.name;
    EXPECT_EQ(headerOf(r, "Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(headerOf(r, "X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(headerOf(r, "Content-Security-Policy"), "default-src 'none'; sandbox") << c.name;
  }

  EXPECT_TRUE(slow.pendingAfterEvent);
  EXPECT_EQ(pageWhileSlow.status, 200);
  EXPECT_TRUE(callWhileSlow);
  EXPECT_TRUE(slowPendingAfterBoth);
  EXPECT_EQ(slow.log->completes, 1);
  EXPECT_EQ(slow.log->response.status, 200);
  EXPECT_EQ(slow.log->response.body, kPng + "slow#0");

  // Only the paths that name a photo reached the program, each on a photo worker.
  EXPECT_EQ(photos.asked, (std::vector<std::string>{"dev 1#2", "missing#0", "slow#0"}));
  for (const DWORD t : photos.threads) EXPECT_NE(t, windowThread);
  EXPECT_EQ(rec.responsesOffThread, 0);

  EXPECT_EQ(pagesForPhotos, 0);
  EXPECT_EQ(pagesPrepared.load(), 1);
}

// Every photo request is completed exactly once on the window's thread: also when the runtime
// cannot make the response, when the photo queue is full, and when the window closes while
// photos are still being fetched (their answers, arriving later, find nothing left to touch).
TEST(WebViewShell, EveryPhotoRequestIsCompletedOnce) {
  StandIn web;
  FakeView* view = web.view;
  Photos photos;
  WindowOptions options;
  options.photo = photos.source();

  PhotoRequest unanswerable, refused;
  std::vector<PhotoRequest> waiting;
  bool workersBusy = false, refusedAtOnce = false, othersPending = true;

  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
    const HWND hwnd = web.env->parent_;
    subclassWindow(hwnd);
    web.env->refuseResponses = true;
    unanswerable = startRequest(hwnd, view, kOrigin + L"photo/dev1/0");
    unanswerable.log->waitCompleted();
    web.env->refuseResponses = false;

    // Every worker held, then the queue filled: one more is refused and answered at once.
    for (size_t i = 0; i < kPhotoWorkers; ++i) {
      waiting.push_back(startRequest(hwnd, view, kOrigin + L"photo/gate/" + std::to_wstring(i)));
    }
    const int workers = static_cast<int>(kPhotoWorkers);
    for (int i = 0; i < 500 && photos.held.load() < workers; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    workersBusy = photos.held.load() == workers;
    for (size_t i = kPhotoWorkers; i < kPhotoWorkers + kMaxQueuedPhotos; ++i) {
      waiting.push_back(startRequest(hwnd, view, kOrigin + L"photo/gate/" + std::to_wstring(i)));
    }
    refused = startRequest(hwnd, view, kOrigin + L"photo/gate/9999");
    refusedAtOnce = refused.log->waitCompleted();
    for (auto& w : waiting) othersPending = othersPending && !w.log->completed();
    ctx->quit();
  };
  const auto result = detail::runShell(options, MethodTable{}, hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;

  // The runtime made no response: the deferral is completed all the same.
  EXPECT_EQ(unanswerable.log->completes, 1);
  EXPECT_FALSE(unanswerable.log->responsePut);
  EXPECT_FALSE(unanswerable.log->wrongThread);
  EXPECT_FALSE(unanswerable.log->releasedOpen);

  ASSERT_TRUE(workersBusy);
  EXPECT_TRUE(refusedAtOnce);
  EXPECT_TRUE(refused.pendingAfterEvent);
  EXPECT_EQ(refused.log->response.status, 404);
  EXPECT_TRUE(othersPending);

  // The window closed with every other photo still out: each answered "not found" as it closed.
  photos.open = true;
  const auto check = [&](const char* when) {
    for (size_t i = 0; i < waiting.size(); ++i) {
      DeferralLog& log = *waiting[i].log;
      std::lock_guard lock(log.mu);
      EXPECT_EQ(log.completes, 1) << when << " #" << i;
      EXPECT_TRUE(log.responseFirst) << when << " #" << i;
      EXPECT_EQ(log.response.status, 404) << when << " #" << i;
      EXPECT_FALSE(log.wrongThread) << when << " #" << i;
      EXPECT_FALSE(log.releasedOpen) << when << " #" << i;
    }
  };
  check("as the window closed");
  // The held photos come in after the window is gone.
  const int workers = static_cast<int>(kPhotoWorkers);
  for (int i = 0; i < 500 && photos.released.load() < workers; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(photos.released.load(), workers);
  std::this_thread::sleep_for(300ms);
  check("after the late answers");
  EXPECT_EQ(web.rec.responsesOffThread, 0);
}

// A maximised window leaves a pixel free where an auto-hiding taskbar waits, and only there.
TEST(WebViewShell, MaximisedWindowLeavesAutoHideTaskbarsReachable) {
  const RECT monitor{-1920, 0, 0, 1080};
  const auto edge = [](UINT e) { return 1u << e; };
  const struct {
    const char* name;
    RECT area;
    unsigned edges;
    RECT want;
  } cases[] = {
      {"no auto-hide taskbar", monitor, 0, monitor},
      {"bottom", monitor, edge(ABE_BOTTOM), {-1920, 0, 0, 1079}},
      {"left", monitor, edge(ABE_LEFT), {-1919, 0, 0, 1080}},
      {"top and right", monitor, edge(ABE_TOP) | edge(ABE_RIGHT), {-1920, 1, -1, 1080}},
      // A visible taskbar's work area already leaves the edge free.
      {"work area short of the edge", {-1920, 0, 0, 1040}, edge(ABE_BOTTOM), {-1920, 0, 0, 1040}},
  };
  for (const auto& c : cases) {
    const RECT got = detail::leaveAutoHideEdges(c.area, monitor, c.edges);
    EXPECT_TRUE(EqualRect(&got, &c.want) != FALSE)
        << c.name << ": " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

// The web view cannot be made: Run fails with a reason (after the error box, which the watcher
// presses), whether the factory fails at once or reports the failure later.
TEST(WebViewShell, NoWebViewIsAnError) {
  BoxWatcher boxes(GetCurrentThreadId());
  const struct {
    const char* name;
    HRESULT returned, reported;
    const char* message;
  } cases[] = {
      {"no runtime", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK,
       "runtime WebView2 tidak ditemukan"},
      {"no loader", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), S_OK,
       "WebView2Loader.dll tidak ditemukan di folder program"},
      {"failed later", S_OK, E_FAIL, "web view tidak dapat dibuat (HRESULT 0x80004005)"},
      // The profile folder (under the user's local application data) is named.
      {"no access to the data folder", E_ACCESSDENIED, S_OK,
       "folder data web view tidak dapat dipakai (akses ditolak): "},
  };
  for (const auto& c : cases) {
    int startups = 0, shutdowns = 0;
    Hooks hooks;
    hooks.startup = [&](std::shared_ptr<WindowControl>) { ++startups; };
    hooks.shutdown = [&](std::shared_ptr<WindowControl>) { ++shutdowns; };
    auto factory = [&c](const std::wstring&, ICoreWebView2EnvironmentOptions*,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      if (FAILED(c.returned)) return c.returned;
      return done->Invoke(c.reported, nullptr);
    };
    const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, factory);
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.returned == E_ACCESSDENIED) {
      EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
      EXPECT_TRUE(result.error().message.ends_with("\\OrvanLink\\WebView2"))
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    EXPECT_EQ(startups, 0) << c.name;
    EXPECT_EQ(shutdowns, 0) << c.name;
  }

  // The controller cannot be made, or the bridge script cannot be registered (the page is never
  // opened without it): both are reported from inside the runtime's completion, and the window
  // with its web view is closed only after that has returned.
  const struct {
    const char* name;
    HRESULT controller, script;
    const char* message;
  } later[] = {
      {"no controller", E_FAIL, S_OK, "web view tidak dapat dibuat (HRESULT 0x80004005)"},
      {"no bridge script", S_OK, E_FAIL,
       "penghubung halaman tidak dapat dipasang (HRESULT 0x80004005)"},
  };
  for (const auto& c : later) {
    StandIn web;
    web.env->controllerResult = c.controller;
    web.view->scriptResult = c.script;
    int startups = 0;
    Hooks hooks;
    hooks.startup = [&](std::shared_ptr<WindowControl>) { ++startups; };
    const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, web.factory());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(startups, 0) << c.name;
    EXPECT_TRUE(web.rec.navigated.empty()) << c.name;
    EXPECT_FALSE(web.rec.windowDestroyedInHandler) << c.name;
    EXPECT_FALSE(web.rec.closedInHandler) << c.name;
    EXPECT_EQ(web.rec.controllerClosed, SUCCEEDED(c.controller)) << c.name;
  }
}

// The caller chooses the web view's profile folder (a failure names that folder) and whether a
// failed start shows the box: a caller that reports the failure itself must not be held by a box
// that nobody may be there to press.
TEST(WebViewShell, ProfileFolderAndFailureBoxAsTheCallerChooses) {
  const std::string own = "C:\\uji\\profil \xC3\xBC\\WebView2";
  const struct {
    const char* name;
    std::string folder;
    bool box;
    int boxes;
  } cases[] = {
      {"defaults", "", true, 1},
      {"a folder of its own, no box", own, false, 0},
  };
  for (const auto& c : cases) {
    WindowOptions options;
    options.webProfileFolder = c.folder;
    options.startFailureBox = c.box;
    std::wstring given;
    auto factory = [&given](const std::wstring& folder, ICoreWebView2EnvironmentOptions*,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
      given = folder;
      return E_ACCESSDENIED;
    };
    BoxWatcher boxes(GetCurrentThreadId());
    const auto result = detail::runShell(options, MethodTable{}, Hooks{}, factory);
    EXPECT_EQ(boxes.stop(), c.boxes) << c.name;
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.folder.empty()) {
      EXPECT_TRUE(given.ends_with(L"\\OrvanLink\\WebView2")) << toUtf8(given);
    } else {
      EXPECT_EQ(given, toWide(c.folder)) << c.name;
    }
    EXPECT_EQ(result.error().message,
              "folder data web view tidak dapat dipakai (akses ditolak): " + toUtf8(given))
        << c.name;
  }
}

// What the box says names the cause: the runtime to install, the program to reinstall, the folder
// to check, or the details for an administrator.
TEST(WebViewShell, TheFailureBoxSaysWhatToDo) {
  const struct {
    HRESULT code;
    const wchar_t* says;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"Pasang \"Microsoft Edge WebView2 Runtime\""},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"Pasang ulang OrvanLink Launcher"},
      {E_ACCESSDENIED, L"dapat menulis ke folder itu"},
      {E_FAIL, L"sampaikan rincian ini kepada administrator"},
  };
  for (const auto& c : cases) {
    const std::wstring text =
        detail::startFailureText(Error("rincian-uji", static_cast<int>(c.code)));
    EXPECT_NE(text.find(c.says), std::wstring::npos) << toUtf8(text);
    EXPECT_TRUE(text.ends_with(L"Rincian: rincian-uji")) << toUtf8(text);
    EXPECT_EQ(text.find(L"WebView2 Runtime") != std::wstring::npos,
              c.code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << toUtf8(text);
  }
}

// A failed web view process: a renderer that ended is loaded again (a frame's, the GPU's process
// the runtime restarts itself), a renderer that keeps ending or a browser process that ended
// closes the window with the box; the start-up hook's work is ended either way. A renderer that
// does not answer is reported again every few seconds while it stays busy, and that alone
// neither reloads the page nor closes the window. The window and its web view are closed only
// after the runtime's handler has returned.
TEST(WebViewShell, FailedWebViewProcesses) {
  BoxWatcher boxes(GetCurrentThreadId());
  using K = COREWEBVIEW2_PROCESS_FAILED_KIND;
  const K renderer = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  const K hung = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const struct {
    const char* name;
    std::vector<K> kinds;
    int reloads;
    const char* error;  // nullptr: the window stays until closed
  } cases[] = {
      {"renderer ended, a frame's and the GPU's process ended",
       {renderer, COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
        COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
       1,
       nullptr},
      {"renderer busy, reported again and again", std::vector<K>(8, hung), 0, nullptr},
      {"renderer busy between two that ended",
       {renderer, hung, hung, hung, hung, renderer},
       2,
       nullptr},
      {"renderer keeps ending",
       {renderer, renderer, renderer, renderer},
       3,
       "halaman web view terus berhenti"},
      {"browser process ended",
       {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
       0,
       "proses browser web view berhenti"},
  };
  for (const auto& c : cases) {
    StandIn web;
    FakeView* view = web.view;
    int shutdowns = 0;
    bool windowGone = false;
    Hooks hooks;
    hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
      const HWND hwnd = web.env->parent_;
      subclassWindow(hwnd);
      for (const K kind : c.kinds) {
        auto* args = new FakeProcessFailedArgs(kind);
        // As the runtime does, the handler is held while it runs (it may take itself off).
        onWindowThread(hwnd, [&] {
          auto* handler = view->processFailed;
          if (handler == nullptr) return;
          handler->AddRef();
          runtimeCall(web.rec, [&] { return handler->Invoke(view, args); });
          handler->Release();
        });
        args->Release();
      }
      // A close is posted to the window's queue, behind whatever this thread sends: waited for
      // where one is due; elsewhere a failure shows in Run's result.
      onWindowThread(hwnd, [] {});
      for (int i = 0; c.error != nullptr && i < 500 && IsWindow(hwnd); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      windowGone = !IsWindow(hwnd);
      if (!windowGone) ctx->quit();
    };
    hooks.shutdown = [&](std::shared_ptr<WindowControl>) { ++shutdowns; };
    const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, web.factory());
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.name;
      EXPECT_FALSE(windowGone) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, c.error) << c.name;
      EXPECT_TRUE(windowGone) << c.name;
    }
    EXPECT_EQ(web.rec.reloads, c.reloads) << c.name;
    EXPECT_EQ(shutdowns, 1) << c.name;
    EXPECT_EQ(web.rec.handlersRemoved, 5) << c.name;
    EXPECT_TRUE(web.rec.controllerClosed) << c.name;
    EXPECT_FALSE(web.rec.closedInHandler) << c.name;
    EXPECT_FALSE(web.rec.windowDestroyedInHandler) << c.name;
  }
}

// When the page's renderer is loaded again, by the time of each report: a renderer that ended
// counts (three reloads a minute, then the window closes); one that does not answer counts for
// nothing and is reloaded once, after half a minute of reports without a pause.
TEST(WebViewShell, RendererWatchReloadsOnlyWhatEndedOrHangsLong) {
  using W = detail::RendererWatch;
  using A = W::Action;
  enum Kind { Ended, Hung };
  const struct {
    const char* name;
    std::vector<std::tuple<int, Kind, A>> events;  // seconds since the start, what, what to do
  } cases[] = {
      {"ended three times within a minute, then a fourth",
       {{0, Ended, A::Reload},
        {10, Ended, A::Reload},
        {20, Ended, A::Reload},
        {30, Ended, A::Close}}},
      {"ended now and then",
       {{0, Ended, A::Reload},
        {70, Ended, A::Reload},
        {140, Ended, A::Reload},
        {210, Ended, A::Reload},
        {280, Ended, A::Reload}}},
      {"busy at start-up for 25 s",
       {{0, Hung, A::None},
        {5, Hung, A::None},
        {10, Hung, A::None},
        {15, Hung, A::None},
        {20, Hung, A::None},
        {25, Hung, A::None}}},
      {"busy for two minutes: one reload after 30 s",
       {{0, Hung, A::None},
        {10, Hung, A::None},
        {20, Hung, A::None},
        {30, Hung, A::Reload},
        {40, Hung, A::None},
        {50, Hung, A::None},
        {60, Hung, A::None},
        {75, Hung, A::None},
        {90, Hung, A::None},
        {105, Hung, A::None},
        {120, Hung, A::None}}},
      {"busy spells with pauses between",
       {{0, Hung, A::None},
        {10, Hung, A::None},
        {20, Hung, A::None},
        {40, Hung, A::None},
        {50, Hung, A::None},
        {60, Hung, A::None},
        {70, Hung, A::Reload},
        {100, Hung, A::None},
        {110, Hung, A::None},
        {120, Hung, A::None},
        {130, Hung, A::Reload}}},
      {"reports of a hang do not count towards the renderers that ended",
       {{0, Ended, A::Reload},
        {1, Hung, A::None},
        {5, Hung, A::None},
        {9, Hung, A::None},
        {13, Hung, A::None},
        {17, Ended, A::Reload},
        {18, Ended, A::Reload},
        {19, Ended, A::Close}}},
      {"a renderer that ended ends the hang",
       {{0, Hung, A::None},
        {10, Hung, A::None},
        {20, Hung, A::None},
        {25, Ended, A::Reload},
        {30, Hung, A::None},
        {40, Hung, A::None},
        {50, Hung, A::None},
        {59, Hung, A::None},
        {60, Hung, A::Reload}}},
  };
  const auto start = W::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    W watch;
    for (const auto& [at, kind, want] : c.events) {
      const auto now = start + std::chrono::seconds(at);
      const A got = kind == Ended ? watch.exited(now) : watch.unresponsive(now);
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(want)) << c.name << " at " << at << " s";
    }
  }
}

// Where the window opens: sized for the monitor's DPI, centred in the work area and inside it,
// so that its title bar is on the screen; smaller than the work area only down to its minimum
// size, and then from the work area's top left corner.
TEST(WebViewShell, TheWindowOpensInsideTheWorkArea) {
  const struct {
    const char* name;
    RECT work;
    UINT dpi;
    RECT want;
  } cases[] = {
      {"1366 x 768 at 125 %, taskbar below", {0, 0, 1366, 728}, 120, {58, 0, 1308, 728}},
      {"1920 x 1080 at 100 %", {0, 0, 1920, 1040}, 96, {460, 200, 1460, 840}},
      {"a monitor left of the main one, taskbar on top, 150 %",
       {-1920, 40, 0, 1080},
       144,
       {-1710, 80, -210, 1040}},
      {"1280 x 720 at 150 %: the minimum height is taller than the work area",
       {0, 0, 1280, 680},
       144,
       {0, 0, 1280, 720}},
      {"a work area below the minimum size", {100, 50, 700, 450}, 96, {100, 50, 860, 530}},
  };
  for (const auto& c : cases) {
    const RECT got = detail::windowPlacement(1000, 640, 760, 480, c.dpi, c.work);
    EXPECT_TRUE(EqualRect(&got, &c.want) != FALSE)
        << c.name << ": " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }

  // The real window, asked to be larger than the screen, opens inside the work area.
  StandIn web;
  RECT window{}, work{};
  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
    const HWND hwnd = web.env->parent_;
    GetWindowRect(hwnd, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    work = monitor.rcWork;
    ctx->quit();
  };
  WindowOptions options;
  options.width = 4000;
  options.height = 3000;
  const auto result = detail::runShell(options, MethodTable{}, hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(window.left, work.left);
  EXPECT_EQ(window.top, work.top);
  EXPECT_LE(window.right, work.right);
  EXPECT_LE(window.bottom, work.bottom);
}

// A release build takes the runtime's overrides (browser arguments such as a remote-debugging
// port, another browser, profile or release channel, a script debugger's pipe) out of its
// environment before the web view is made, and gives browser arguments of its own, none; a
// development build leaves them for a debugger.
TEST(WebViewShell, AReleaseBuildTakesNoRuntimeOverridesFromItsEnvironment) {
  const std::vector<std::wstring> all(detail::kWebViewOverrides.begin(),
                                      detail::kWebViewOverrides.end());
  for (const std::wstring& name : all) {
    SetEnvironmentVariableW(
        name.c_str(), name.ends_with(L"ARGUMENTS") ? L"--remote-debugging-port=9222" : L"C:\\lain");
  }
  StandIn web;
  Hooks hooks;
  hooks.startup = [](std::shared_ptr<WindowControl> ctx) { ctx->quit(); };
  const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, web.factory());
  std::vector<std::wstring> left;
  for (const std::wstring& name : all) {
    if (GetEnvironmentVariableW(name.c_str(), nullptr, 0) != 0) left.push_back(name);
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const std::vector<std::wstring> none;
  EXPECT_EQ(web.rec.overridesSeen, shell::releaseBuild() ? none : all);
  EXPECT_EQ(left, shell::releaseBuild() ? none : all);
  ASSERT_TRUE(web.rec.browserArguments.has_value());
  EXPECT_EQ(*web.rec.browserArguments, L"");
}

// Where the program's path ends in a command line: the part a release build leaves, which the
// system's own parser reads as the whole first argument and nothing after it.
TEST(WebViewShell, TheProgramPathOfACommandLine) {
  const struct {
    const wchar_t* line;
    size_t keep;
  } cases[] = {
      {LR"("C:\Program Files\OrvanLink\orvanlink.exe" --edge-webview-switches=--x)", 42},
      {LR"("C:\Program Files\OrvanLink\orvanlink.exe"--edge-webview-switches=--x)", 42},
      {LR"(C:\OrvanLink\orvanlink.exe --edge-webview-switches=--x "a b")", 26},
      {L"C:\\OrvanLink\\orvanlink.exe\t--edge-webview-switches=--x", 26},
      {LR"(C:\OrvanLink\orvanlink.exe)", 26},
      {LR"("C:\Program Files\OrvanLink\orvanlink.exe)", 41},  // no closing quote: all of it
      {LR"(" --edge-webview-switches=--x")", 30},
      {L" --edge-webview-switches=--x", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    const std::wstring line = c.line;
    const size_t keep = detail::programPathLength(line);
    EXPECT_EQ(keep, c.keep) << toUtf8(line);
    EXPECT_EQ(detail::programPathLength(toUtf8(line)), c.keep) << toUtf8(line);  // the ANSI copy
    if (keep == 0) continue;
    // What is kept is one argument, the one the whole line starts with.
    int wholeCount = 0, keptCount = 0;
    LPWSTR* whole = CommandLineToArgvW(line.c_str(), &wholeCount);
    LPWSTR* kept = CommandLineToArgvW(line.substr(0, keep).c_str(), &keptCount);
    ASSERT_TRUE(whole != nullptr && kept != nullptr);
    EXPECT_EQ(keptCount, 1) << toUtf8(line);
    EXPECT_EQ(std::wstring(kept[0]), std::wstring(whole[0])) << toUtf8(line);
    LocalFree(whole);
    LocalFree(kept);
  }
}

// Whoever starts the program can give it arguments, and the runtime appends the value of
// `--edge-webview-switches=` to its browser's switches: a shortcut could open a debugging port
// on the page. A child of this test runs the shell with such a command line, the program's path
// quoted and bare, and reports what the stand-in runtime read from the process when the
// environment was created. A release build leaves only the program's path there; a development
// build keeps the line, for a debugger.
constexpr wchar_t kCommandLineReport[] = L"ORVANLINK_TEST_COMMAND_LINE_REPORT";

TEST(WebViewShell, ChildReportsTheCommandLineTheRuntimeReads) {
  wchar_t report[MAX_PATH] = {};
  if (GetEnvironmentVariableW(kCommandLineReport, report, MAX_PATH) == 0) {
    GTEST_SKIP() << "runs as the child of AReleaseBuildLeavesTheRuntimeNoCommandLineArguments";
  }
  StandIn web;
  Hooks hooks;
  hooks.startup = [](std::shared_ptr<WindowControl> ctx) { ctx->quit(); };
  const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  std::ofstream out(std::filesystem::path(report), std::ios::binary);
  out << toUtf8(web.rec.commandLine) << '\n'
      << toUtf8(web.rec.processCommandLine) << '\n'
      << toUtf8(web.rec.ansiCommandLine) << '\n'
      << toUtf8(web.rec.browserProcessArguments) << '\n';
  out.close();
  ASSERT_TRUE(out.good());
}

TEST(WebViewShell, AReleaseBuildLeavesTheRuntimeNoCommandLineArguments) {
  wchar_t exe[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  const std::wstring path = exe;
  const std::wstring arguments =
      L" --gtest_filter=WebViewShell.ChildReportsTheCommandLineTheRuntimeReads"
      L" --edge-webview-switches=--remote-debugging-port=9222 \"dua kata\" --lain";
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() /
      ("orvanlink-baris-perintah-" + std::to_string(GetCurrentProcessId()) + ".txt");
  std::vector<std::pair<const char*, std::wstring>> programs = {{"quoted", L'"' + path + L'"'}};
  // A bare path with a blank in it would be two arguments.
  if (path.find_first_of(L" \t") == std::wstring::npos) programs.emplace_back("bare", path);

  for (const auto& [name, program] : programs) {
    std::error_code ec;
    std::filesystem::remove(report, ec);
    std::wstring line = program + arguments;
    SetEnvironmentVariableW(kCommandLineReport, report.wstring().c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableW(kCommandLineReport, nullptr);
    ASSERT_TRUE(started) << name << ": " << GetLastError();
    // A bound for a child that hangs, not a measure: it ends within seconds.
    const bool ended = WaitForSingleObject(child.hProcess, 120'000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(child.hProcess, 1);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(ended) << name;
    EXPECT_EQ(status, 0u) << name;

    std::ifstream in(report, std::ios::binary);
    std::string commandLine, processCommandLine, ansiCommandLine, browserArguments;
    std::getline(in, commandLine);
    std::getline(in, processCommandLine);
    std::getline(in, ansiCommandLine);
    ASSERT_TRUE(std::getline(in, browserArguments)) << name << ": no report";
    const std::string seen = toUtf8(shell::releaseBuild() ? program : line);
    EXPECT_EQ(commandLine, seen) << name;
    EXPECT_EQ(processCommandLine, seen) << name;
    EXPECT_EQ(ansiCommandLine, seen) << name;
    EXPECT_EQ(browserArguments, shell::releaseBuild() ? "" : "--remote-debugging-port=9222")
        << name;
  }
  std::error_code ec;
  std::filesystem::remove(report, ec);
}

// A caller that names the profile folder (the self-test, which removes it next) gets it back
// free: Run returns once the browser process has ended, which the runtime reports only after the
// web view is closed and released, and only to a program that still holds the environment. A
// browser that does not end holds Run no longer than the limit. With its usual folder the
// program does not wait.
TEST(WebViewShell, ANamedProfileFolderIsFreeWhenRunReturns) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / "orvanlink-profil-uji";
  const struct {
    const char* name;
    bool named;
    int exitMs;
    bool free;
  } cases[] = {
      {"a folder of the caller's", true, 150, true},
      {"a folder of the caller's, a browser that does not end", true, -1, false},
      {"the usual folder", false, 150, false},
  };
  for (const auto& c : cases) {
    StandIn web;
    web.env->browserExitMs = c.exitMs;
    WindowOptions options;
    if (c.named) options.webProfileFolder = toUtf8((base / "WebView2").wstring());
    Hooks hooks;
    hooks.startup = [](std::shared_ptr<WindowControl> ctx) { ctx->quit(); };
    const auto result = detail::runShell(options, MethodTable{}, hooks, web.factory());
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(web.rec.browserRunning, !c.free) << c.name;
    EXPECT_EQ(web.rec.browserExitsReported, c.free ? 1 : 0) << c.name;
    EXPECT_EQ(web.rec.exitHandlersAdded, c.named ? 1 : 0) << c.name;
    EXPECT_EQ(web.rec.exitHandlersRemoved, web.rec.exitHandlersAdded) << c.name;
    EXPECT_FALSE(web.rec.closedInHandler) << c.name;
    // The program let go of the environment.
    web.env->AddRef();
    EXPECT_EQ(web.env->Release(), 1u) << c.name;
    if (c.named) {
      std::error_code ec;
      std::filesystem::remove_all(base, ec);
      EXPECT_EQ(!std::filesystem::exists(base), c.free) << c.name;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

// The window is closed before the web view is ready: the controller that comes later is not
// closed inside its own completion; let go, it ends with its last reference, and the browser
// process with it. The page never opens and the start-up hook never runs.
TEST(WebViewShell, AWindowClosedBeforeTheWebViewIsReady) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / "orvanlink-profil-awal";
  StandIn web;
  web.env->holdController = true;
  WindowOptions options;
  options.webProfileFolder = toUtf8((base / "WebView2").wstring());  // Run waits for the browser
  int startups = 0;
  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl>) { ++startups; };
  std::thread closer([&] {
    HWND window = nullptr;
    for (int i = 0; i < 1000 && window == nullptr; ++i) {
      {
        std::lock_guard lock(web.rec.mu);
        window = web.rec.parent;
      }
      if (window == nullptr) std::this_thread::sleep_for(10ms);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 1000 && IsWindow(window); ++i) std::this_thread::sleep_for(10ms);
    web.env->holdController = false;
  });
  const auto result = detail::runShell(options, MethodTable{}, hooks, web.factory());
  closer.join();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(startups, 0);
  EXPECT_TRUE(web.rec.navigated.empty());
  EXPECT_FALSE(web.rec.closedInHandler);
  EXPECT_FALSE(web.rec.browserRunning);
  EXPECT_EQ(web.rec.browserExitsReported, 1);
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

// A drag report moves the window only while the primary button is held: with the buttons
// swapped (a left-handed mouse) that is the physical right one, and GetAsyncKeyState reads the
// physical buttons.
TEST(WebViewShell, DragFollowsThePrimaryButtonWhenTheButtonsAreSwapped) {
  const struct {
    const char* name;
    DWORD down, up;
    int key;
    int presses;
  } cases[] = {
      {"primary (the physical right) held", MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, VK_RBUTTON,
       1},
      {"secondary (the physical left) held", MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, VK_LBUTTON,
       0},
  };
  struct Swapped {
    BOOL before = SwapMouseButton(TRUE);
    ~Swapped() { SwapMouseButton(before); }
  } swap;
  const auto down = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
  const auto waitFor = [](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  StandIn web;
  bool swapped = false;
  std::vector<std::pair<bool, int>> seen;  // per case: the button held, the moves started
  Hooks hooks;
  hooks.startup = [&](std::shared_ptr<WindowControl> ctx) {
    const HWND hwnd = web.env->parent_;
    subclassWindow(hwnd);
    swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    RECT w{};
    GetWindowRect(hwnd, &w);
    SetCursorPos((w.left + w.right) / 2, w.top + 30);
    for (const auto& c : cases) {
      INPUT input{};
      input.type = INPUT_MOUSE;
      input.mi.dwFlags = c.down;
      SendInput(1, &input, sizeof input);
      const bool held = waitFor([&] { return down(c.key); });
      const int before = gCaptionPresses.load();
      pageMessage(hwnd, web.view, kOrigin + L"index.html", L"drag");
      onWindowThread(hwnd, [] {});  // anything the drag posted has been handled after this
      seen.emplace_back(held, gCaptionPresses.load() - before);
      input.mi.dwFlags = c.up;
      SendInput(1, &input, sizeof input);
      waitFor([&] { return !down(c.key); });
    }
    ctx->quit();
  };
  const auto result = detail::runShell(WindowOptions{}, MethodTable{}, hooks, web.factory());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(swapped);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].first) << cases[i].name;
    EXPECT_EQ(seen[i].second, cases[i].presses) << cases[i].name;
  }
}

}  // namespace
