#pragma once
// The Win32 + WebView2 shell, shared by its platform files: a frameless top-level window, the
// web view inside it (reached through one seam, the environment factory), the page files and
// photos on a fixed origin, and the bridge. Windows only.

#include <windows.h>
// windows.h first: the SDK header needs its types.
#include <WebView2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "com_callback_windows.hpp"
#include "orvanlink/shell/call_pool.hpp"
#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell::detail {

// The seam: creates the web-view environment for a user data folder with the given options and
// reports it to the handler, as CreateCoreWebView2EnvironmentWithOptions does. A failed HRESULT,
// returned or reported, means the web view cannot run.
using EnvironmentFactory = std::function<HRESULT(
    const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// The real factory: WebView2Loader.dll beside the executable, loaded when first used.
EnvironmentFactory loaderEnvironmentFactory();

// The environment variables through which the runtime takes another browser, profile, release
// channel or browser arguments (a remote-debugging port among them) for the web view, or waits
// for a script debugger.
inline constexpr std::array<const wchar_t*, 8> kWebViewOverrides = {
    L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_USER_DATA_FOLDER",
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    L"WEBVIEW2_CHANNEL_SEARCH_KIND",          L"WEBVIEW2_RELEASE_CHANNELS",
    L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",     L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER",
};
// Takes those variables out of this process's environment (a release build does, before the
// web view is made).
void clearWebViewOverrides();
// Cuts this process's command line, in place, after the program's own path: the wide text
// GetCommandLineW returns, the process parameters' CommandLine (one buffer with it on Windows
// and Wine) and the ANSI copy GetCommandLineA returns, all of which code loaded into the process
// may read. The runtime appends the value of a `--edge-webview-switches=` argument of the
// program to its browser's command line (a remote-debugging port among them). A release build
// does this before the web view is made; the C run-time parsed the arguments long before.
void dropCommandLineArguments();
// How much of a command line is the program's path, read as the C run-time reads its first
// argument: up to the closing quote when it starts with one, else up to the first blank.
size_t programPathLength(std::wstring_view commandLine);
size_t programPathLength(std::string_view commandLine);
// The options the environment is created with: no browser arguments of the program's own.
ComRef<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions();
// The runtime version the SDK was built for (what the SDK's own options object asks for).
inline constexpr const wchar_t* kWebViewTargetVersion = ORVANLINK_WEBVIEW2_TARGET_VERSION;

// How long Run waits, after the window has closed, for the web view's browser process to let go
// of a profile folder the caller named (and will remove).
inline constexpr std::chrono::seconds kBrowserExitWait{5};

// The window class of the shell's top-level window.
inline constexpr wchar_t kWindowClass[] = L"OrvanLinkLauncherWindow";

// The page's own origin. Nothing answers on it: every request is served from the embedded
// files through WebResourceRequested.
inline constexpr std::wstring_view kWebOrigin = L"https://orvanlink.invalid/";

// Width of the resize strips along the edges, and how far a corner reaches along them, in
// pixels at 96 DPI.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 12;

// Which part of a window of the given size a point (relative to the window's top left) is:
// an HT* code for the resize strips, HTCLIENT for the rest. A maximised window has no strips.
LRESULT hitTest(int width, int height, POINT point, UINT dpi, bool maximised);

// A maximised window without a frame covers its whole monitor when the taskbar hides itself,
// and the shell then takes it for a full-screen program and never shows the taskbar again.
// Leaving one pixel free at each edge where an auto-hiding taskbar waits keeps it reachable.
// `edges` has bit 1 << ABE_* set for each such edge of `monitor`.
RECT leaveAutoHideEdges(RECT area, const RECT& monitor, unsigned edges);
// The edges of the monitor with the rectangle `monitor` where an auto-hiding taskbar waits.
unsigned autoHideEdges(const RECT& monitor);

// Where the window opens: `width` x `height` (at 96 DPI) scaled for `dpi`, no larger than the
// work area unless that is below the minimum size, centred in it and never above or left of it,
// so that the title bar is on the screen.
RECT windowPlacement(int width, int height, int minWidth, int minHeight, UINT dpi,
                     const RECT& work);

// What the page's renderer failing asks for. A renderer that ended is counted: the page is loaded
// again up to kMaxReloads times within kReloadWindow, then the window closes. A renderer that
// does not answer is not counted (the runtime reports it every few seconds while a script runs
// or the PC is busy): the page is loaded again once, only when it has hung for kHangReload
// without a pause of kHangPause between the reports.
class RendererWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { None, Reload, Close };
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kReloadWindow{60};
  static constexpr std::chrono::seconds kHangReload{30};
  static constexpr std::chrono::seconds kHangPause{15};

  Action exited(Clock::time_point now);
  Action unresponsive(Clock::time_point now);

 private:
  Clock::time_point lastReload_{};
  int reloads_ = 0;
  std::optional<Clock::time_point> hangStart_, lastHang_;
  bool hangReloaded_ = false;
};

// What the box says when the window cannot show the page (`error` from the web view host).
std::wstring startFailureText(const Error& error);

// Runs the shell with the given environment factory (Run uses the real one).
Result<void> runShell(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks,
                      const EnvironmentFactory& factory);

// The embedded page file under `pageRoot` for a request path, if there is one.
std::optional<std::span<const std::byte>> findPageFile(std::string_view pageRoot,
                                                       std::string_view path);

// A bridge message from the page, as the bridge script sends it.
struct PageMessage {
  enum class Kind { Call, Drag } kind = Kind::Call;
  std::int64_t id = 0;
  std::string method;
  std::string args;
};
std::optional<PageMessage> parsePageMessage(std::string_view text);

// The JSON texts the host posts to the page.
std::string answerJson(std::int64_t id, const Result<std::string>& result);
std::string eventJson(std::string_view event, std::string_view dataJson);

class WindowsShell final : public WindowControl, public std::enable_shared_from_this<WindowsShell> {
 public:
  WindowsShell(const WindowOptions& options, MethodTable methods, Hooks hooks);
  ~WindowsShell() override;

  // WindowControl: every operation may come from any thread and runs on the window's thread.
  void minimise() override;
  void maximise() override;
  void toggleMaximise() override;
  bool isMaximised() override;
  void quit() override;
  void emit(std::string_view event, std::string dataJson) override;

  Result<void> createWindow();
  Result<void> startWebView(const EnvironmentFactory& factory);
  void runLoop();
  // Set when the web view could not be made; the loop has ended then.
  const std::optional<Error>& failure() const { return failure_; }
  // Waits at most `limit` for the calls in flight, then refuses the ones not yet started.
  void waitForCalls(std::chrono::milliseconds limit);
  void markClosed() { closed_.store(true); }
  // Whether the start-up hook was run (the page was opened).
  bool started() const { return started_; }
  // Records why the web view cannot run and closes the window, which ends the loop. The window
  // is closed from its message queue: this is called from the web view's own handlers, and the
  // web view must not be closed inside them.
  void fail(Error error);
  // After the loop: waits at most `limit` for the browser process to end, when the caller named
  // the profile folder (it is released then), pumping the messages its event comes through.
  void waitForBrowserExit(std::chrono::milliseconds limit);

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void post(std::function<void()> task);
  void runTasks();
  void layoutWebView();
  UINT dpi() const;

  // web view host
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* env);
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT onBridgeScriptAdded(HRESULT result);
  HRESULT onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  // Notes when the browser process has ended, for a caller that removes the profile folder.
  void watchBrowserExit();
  void configureView();
  // Takes every handler off the view (before the controller closes).
  void removeHandlers();
  bool pageTrusted(ICoreWebView2* view) const;

  // page files and photos
  HRESULT onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);
  // Fetches the photo on the photo pool; the request is answered later on this thread.
  void servePhoto(ICoreWebView2WebResourceRequestedEventArgs* args, std::string rawPath);
  // Answers a photo request still waiting, if it is, and completes its deferral.
  void finishPhoto(std::uint64_t id, const PageAnswer& answer);
  // Answers every photo request still waiting with "not found" (the window is closing).
  void finishPendingPhotos();

  // bridge
  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void startCall(PageMessage call);
  void beginDrag();

  WindowOptions options_;
  MethodTable methods_;
  Hooks hooks_;
  HWND hwnd_ = nullptr;
  HBRUSH background_ = nullptr;
  ComRef<ICoreWebView2Environment> env_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  std::optional<Error> failure_;
  bool started_ = false;
  std::wstring dataFolder_;
  // One token per handler added to the view, each taken off again by removeHandlers.
  struct Handlers {
    EventRegistrationToken navigation{}, newWindow{}, resource{}, message{}, processFailed{};
    bool added = false;
  } handlers_;
  RendererWatch renderer_;
  // The browser process's end, watched only when the caller named the profile folder (the
  // environment is kept until then: released earlier, it raises no event).
  EventRegistrationToken browserExitedToken_{};
  bool watchingBrowserExit_ = false;
  bool browserExited_ = false;

  std::atomic<bool> closed_{false};
  std::mutex tasksMu_;
  std::deque<std::function<void()>> tasks_;

  CallPool pool_;
  // Photo requests waiting for their answer, by number: the runtime's objects are held and
  // used on the window's thread only; the photo workers carry just the number.
  struct PendingPhoto {
    ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComRef<ICoreWebView2Deferral> deferral;
  };
  std::map<std::uint64_t, PendingPhoto> photos_;
  std::uint64_t nextPhoto_ = 0;
  CallPool photoPool_{kPhotoWorkers, kMaxQueuedPhotos};
};

}  // namespace orvanlink::shell::detail
