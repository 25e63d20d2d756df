// The shell's top-level window: frameless with the system's shadow, resizable from every edge
// and corner, sized for the monitor's DPI and centred; its message loop carries work from any
// thread (bound-method answers, events, window operations) to the web view's thread.

#include <dwmapi.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "orvanlink/common/utf16.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell {
namespace detail {
namespace {

// Posted to the window when work is queued for its thread.
constexpr UINT kRunTasksMessage = WM_APP + 1;
// Posted by fail(): the window closes once the web view's handler that failed has returned.
constexpr UINT kCloseMessage = WM_APP + 2;

int scaled(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), 96);
}

// The frame a sizable window would have: a maximised window reaches that far past the
// monitor's work area, so its content is pulled in by as much.
int frameThickness(UINT dpi) {
  return GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

}  // namespace

LRESULT hitTest(int width, int height, POINT point, UINT dpi, bool maximised) {
  if (maximised) return HTCLIENT;
  const int border = scaled(kResizeBorder, dpi);
  const int corner = scaled(kResizeCorner, dpi);
  const bool left = point.x < border, right = point.x >= width - border;
  const bool top = point.y < border, bottom = point.y >= height - border;
  const bool nearLeft = point.x < corner, nearRight = point.x >= width - corner;
  const bool nearTop = point.y < corner, nearBottom = point.y >= height - corner;
  if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
  if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
  if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
  if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  return HTCLIENT;
}

RECT windowPlacement(int width, int height, int minWidth, int minHeight, UINT dpi,
                     const RECT& work) {
  const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  const int w = std::max(std::min(scaled(width, dpi), workWidth), scaled(minWidth, dpi));
  const int h = std::max(std::min(scaled(height, dpi), workHeight), scaled(minHeight, dpi));
  // Centred; a window larger than the work area starts at its top left corner.
  const int x = work.left + std::max((workWidth - w) / 2, 0);
  const int y = work.top + std::max((workHeight - h) / 2, 0);
  return RECT{x, y, x + w, y + h};
}

RECT leaveAutoHideEdges(RECT area, const RECT& monitor, unsigned edges) {
  if ((edges & (1u << ABE_LEFT)) != 0 && area.left <= monitor.left) area.left = monitor.left + 1;
  if ((edges & (1u << ABE_TOP)) != 0 && area.top <= monitor.top) area.top = monitor.top + 1;
  if ((edges & (1u << ABE_RIGHT)) != 0 && area.right >= monitor.right) {
    area.right = monitor.right - 1;
  }
  if ((edges & (1u << ABE_BOTTOM)) != 0 && area.bottom >= monitor.bottom) {
    area.bottom = monitor.bottom - 1;
  }
  return area;
}

unsigned autoHideEdges(const RECT& monitor) {
  APPBARDATA state{};
  state.cbSize = sizeof state;
  if ((SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) == 0) return 0;
  unsigned edges = 0;
  for (const UINT edge : {ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM}) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    bar.uEdge = edge;
    bar.rc = monitor;
    if (SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) != 0) edges |= 1u << edge;
  }
  return edges;
}

WindowsShell::WindowsShell(const WindowOptions& options, MethodTable methods, Hooks hooks)
    : options_(options), methods_(std::move(methods)), hooks_(std::move(hooks)) {}

WindowsShell::~WindowsShell() {
  if (background_ != nullptr) DeleteObject(background_);
}

// --- work from any thread ------------------------------------------------------------------

void WindowsShell::post(std::function<void()> task) {
  if (closed_.load()) return;
  {
    std::lock_guard lock(tasksMu_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(hwnd_, kRunTasksMessage, 0, 0);
}

void WindowsShell::runTasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tasksMu_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    if (closed_.load()) return;
    task();
  }
}

void WindowsShell::minimise() {
  post([this] { ShowWindow(hwnd_, SW_MINIMIZE); });
}
void WindowsShell::maximise() {
  post([this] { ShowWindow(hwnd_, SW_MAXIMIZE); });
}
void WindowsShell::toggleMaximise() {
  post([this] { ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); });
}
bool WindowsShell::isMaximised() {
  return !closed_.load() && IsZoomed(hwnd_) != FALSE;
}
void WindowsShell::quit() {
  post([this] { DestroyWindow(hwnd_); });
}

void WindowsShell::waitForCalls(std::chrono::milliseconds limit) {
  pool_.waitIdle(limit);
  pool_.close();
  photoPool_.close();  // a photo still being fetched is of no use any more
}

// --- the window ----------------------------------------------------------------------------

UINT WindowsShell::dpi() const {
  const UINT value = hwnd_ != nullptr ? GetDpiForWindow(hwnd_) : 0;
  return value != 0 ? value : 96;
}

Result<void> WindowsShell::createWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  background_ = CreateSolidBrush(RGB(options_.red, options_.green, options_.blue));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowsShell::windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background_;
  wc.lpszClassName = kWindowClass;
  // The program's icon (resource 1), when the executable has one.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return orvanlink::fail("jendela tidak dapat dibuat: " + windowsErrorText(GetLastError()));
  }

  // A sizable overlapped window keeps the system's shadow, snapping and animations; the
  // title bar and borders are removed in WM_NCCALCSIZE.
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!options_.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const std::wstring title = toWide(options_.title);
  hwnd_ = CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          options_.width, options_.height, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    return orvanlink::fail("jendela tidak dapat dibuat: " + windowsErrorText(GetLastError()));
  }

  // Sized for the DPI of the monitor it opens on and centred in that monitor's work area, inside
  // it (a 1000 x 640 window at 125 % is taller than a 1366 x 768 screen's work area).
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT place = windowPlacement(options_.width, options_.height, options_.minWidth,
                                     options_.minHeight, dpi(), monitor.rcWork);
  SetWindowPos(hwnd_, nullptr, place.left, place.top, place.right - place.left,
               place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  if (options_.frameless) {
    // A one-pixel sheet of glass is what makes the system draw the shadow of a window
    // without a frame.
    const MARGINS margins{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(hwnd_, &margins);
  }
  return {};
}

void WindowsShell::layoutWebView() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  // The web view covers the window except the resize strips, which stay the window's own so
  // that the system resizes it from there.
  if (options_.frameless && options_.resizable && !IsZoomed(hwnd_)) {
    const int border = scaled(kResizeBorder, dpi());
    InflateRect(&bounds, -border, -border);
    if (bounds.right < bounds.left) bounds.right = bounds.left;
    if (bounds.bottom < bounds.top) bounds.bottom = bounds.top;
  }
  controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WindowsShell::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<WindowsShell*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WindowsShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT WindowsShell::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp == TRUE && options_.frameless) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
        if (IsZoomed(hwnd_)) {
          const int frame = frameThickness(dpi());
          InflateRect(&params->rgrc[0], -frame, -frame);
          MONITORINFO monitor{};
          monitor.cbSize = sizeof monitor;
          const HMONITOR where = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
          if (GetMonitorInfoW(where, &monitor)) {
            params->rgrc[0] = leaveAutoHideEdges(params->rgrc[0], monitor.rcMonitor,
                                                 autoHideEdges(monitor.rcMonitor));
          }
        }
        return 0;  // the client area is the whole window: no title bar, no border
      }
      break;
    case WM_NCHITTEST:
      if (options_.frameless && options_.resizable) {
        RECT window{};
        GetWindowRect(hwnd_, &window);
        const POINT point{GET_X_LPARAM(lp) - window.left, GET_Y_LPARAM(lp) - window.top};
        return hitTest(window.right - window.left, window.bottom - window.top, point, dpi(),
                       IsZoomed(hwnd_) != FALSE);
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize.x = scaled(options_.minWidth, dpi());
      info->ptMinTrackSize.y = scaled(options_.minHeight, dpi());
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimised window's web view is hidden, so that it stops drawing and its timers slow.
      if (controller_) controller_->put_IsVisible(wp == SIZE_MINIMIZED ? FALSE : TRUE);
      layoutWebView();
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case kRunTasksMessage:
      runTasks();
      return 0;
    case kCloseMessage:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      closed_.store(true);
      // Answered while the view still takes answers; a photo that arrives later finds its
      // request gone.
      finishPendingPhotos();
      removeHandlers();
      if (controller_) controller_->Close();
      view_.reset();
      controller_.reset();
      // Kept while the browser's end is awaited: an environment released earlier raises no event.
      if (!watchingBrowserExit_) env_.reset();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void WindowsShell::runLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The web view could not be made or is gone: the loop ends and Run reports why. Called from the
// web view's own handlers, so the window (and with it the web view) closes from the queue.
void WindowsShell::fail(Error error) {
  if (!failure_) failure_ = std::move(error);
  if (hwnd_ != nullptr && IsWindow(hwnd_)) PostMessageW(hwnd_, kCloseMessage, 0, 0);
}

void WindowsShell::waitForBrowserExit(std::chrono::milliseconds limit) {
  if (watchingBrowserExit_ && env_) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!browserExited_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      MSG msg;
      while (!browserExited_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;  // the window's, already acted on
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (auto env5 = env_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
      env5->remove_BrowserProcessExited(browserExitedToken_);
    }
  }
  watchingBrowserExit_ = false;
  env_.reset();
}

namespace {

// A program for the GUI subsystem has no console: without this box a failed start would look
// like nothing happened.
void showStartFailureBox(const std::string& title, const Error& error) {
  const std::wstring text = startFailureText(error);
  MessageBoxW(nullptr, text.c_str(), toWide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace

std::wstring startFailureText(const Error& error) {
  const std::wstring details = L"\n\nRincian: " + toWide(error.message);
  if (error.code == static_cast<int>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) {
    return L"OrvanLink Launcher membutuhkan Microsoft Edge WebView2 Runtime, tetapi web view "
           L"tidak dapat dijalankan di komputer ini.\n\n"
           L"Pasang \"Microsoft Edge WebView2 Runtime\" (Evergreen) dari situs Microsoft "
           L"(https://developer.microsoft.com/microsoft-edge/webview2/), atau minta bantuan "
           L"administrator, lalu jalankan OrvanLink Launcher lagi." +
           details;
  }
  if (error.code == static_cast<int>(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))) {
    return L"Berkas OrvanLink Launcher tidak lengkap. Pasang ulang OrvanLink Launcher." + details;
  }
  if (error.code == static_cast<int>(E_ACCESSDENIED)) {
    return L"OrvanLink Launcher tidak dapat memakai folder data web view-nya. Pastikan akun "
           L"Windows Anda dapat menulis ke folder itu, lalu jalankan OrvanLink Launcher lagi." +
           details;
  }
  return L"OrvanLink Launcher tidak dapat menampilkan halamannya. Jalankan OrvanLink Launcher "
         L"lagi; bila masih gagal, sampaikan rincian ini kepada administrator." +
         details;
}

Result<void> runShell(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks,
                      const EnvironmentFactory& factory) {
  // The web view's objects live in a single-threaded apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool comOwned = SUCCEEDED(com);
  auto shell = std::make_shared<WindowsShell>(options, methods, hooks);
  Result<void> result = shell->createWindow();
  if (result) {
    if (auto started = shell->startWebView(factory); !started) shell->fail(started.error());
    // Also after a failure: the loop takes the window's quit message, which would otherwise
    // end the error box at once.
    shell->runLoop();
    shell->markClosed();
    if (shell->failure()) result = std::unexpected(*shell->failure());
    // What the start-up hook began is ended also when the web view failed later on.
    if (shell->started() && hooks.shutdown) hooks.shutdown(shell);
    shell->waitForCalls(std::chrono::seconds(2));
    // A caller that named the profile folder removes it next.
    shell->waitForBrowserExit(kBrowserExitWait);
  }
  if (!result && options.startFailureBox) showStartFailureBox(options.title, result.error());
  if (comOwned) CoUninitialize();
  return result;
}

}  // namespace detail

Result<void> run(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks) {
  return detail::runShell(options, methods, hooks, detail::loaderEnvironmentFactory());
}

}  // namespace orvanlink::shell
