#pragma once
// Stand-in WebView2 objects for the Win32 shell's tests, behind the shell's environment factory.
// They implement the SDK's real interfaces (generated from WebView2.h; every method the shell
// does not use answers E_NOTIMPL), record what the shell does, and are as strict as the runtime
// where the shell could get it wrong: deferrals belong to their thread and complete once; the
// environment, the controller and the bridge script's registration complete later from the
// message loop; the environment takes browser switches from the program's command line and
// the override variables from its environment when it is created; closing the web view or
// destroying its window inside one of its handlers is recorded; the browser process holds its
// profile folder (a file in it, open without sharing) until it ends, which is only after the
// controller is closed and its last reference released, and its end is reported
// (BrowserProcessExited) only to a program that still holds the environment. With them, helpers
// that raise the web view's events on the window's thread, as the runtime does. One test file each.

#include <windows.h>
// windows.h first: the SDK header, shellapi.h and winternl.h need its types.
#include <WebView2.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanlink/common/utf16.hpp"
#include "shell_windows.hpp"
#include "webview2_stubs.hpp"

namespace {

using namespace orvanlink;
using namespace orvanlink::shell;
using namespace std::chrono_literals;

inline LPWSTR coString(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// Work the stand-in runtime does later from the message loop of the calling thread, as the
// runtime completes its calls and raises its events: after `ms` milliseconds, or never while the
// thread pumps no messages. Dropped with its owner, so nothing reaches a stand-in that is gone.
struct Later {
  const void* owner = nullptr;
  std::function<void()> fn;
};
inline std::map<UINT_PTR, Later>& laterTasks() {
  static std::map<UINT_PTR, Later> tasks;  // the window's (the test's) thread only
  return tasks;
}
inline void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto node = laterTasks().extract(id);
  if (!node.empty()) node.mapped().fn();
}
inline void later(const void* owner, UINT ms, std::function<void()> fn) {
  const UINT_PTR id = SetTimer(nullptr, 0, ms, &runLater);
  laterTasks()[id] = Later{owner, std::move(fn)};
}
inline void dropLater(const void* owner) {
  auto& tasks = laterTasks();
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (it->second.owner == owner) {
      KillTimer(nullptr, it->first);
      it = tasks.erase(it);
    } else {
      ++it;
    }
  }
}

// --- stand-ins --------------------------------------------------------------------------------

struct Recorded {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> posted;  // PostWebMessageAsString, as UTF-8
  std::wstring script, navigated, filter;
  COREWEBVIEW2_COLOR background{};
  RECT bounds{};
  BOOL devTools = -1, contextMenus = -1, accelerators = -1;
  BOOL zoom = -1, passwordSaving = -1, autofill = -1, nonClientRegions = -1;
  bool nonClientRegionsBeforeNavigation = false;
  BOOL visible = -1;  // the controller's last put_IsVisible
  bool scriptAdded = false, navigatedBeforeScript = false;
  int handlersAdded = 0, handlersRemoved = 0, wrongRemovals = 0, removedAtClose = -1;
  int reloads = 0;
  bool controllerClosed = false;
  DWORD windowThread = 0;      // where the controller was asked for
  HWND parent = nullptr;       // the web view's window
  int responsesOffThread = 0;  // CreateWebResourceResponse from any other thread

  // What the program did while the stand-in runtime was inside one of its handlers (window's
  // thread only): the web view must be closed, and its window destroyed, outside them.
  int inRuntimeCall = 0;
  bool closedInHandler = false, windowDestroyedInHandler = false;

  // The environment as the program asked for it: the profile folder, the browser arguments of
  // its options (none: no options given), and which override variables the process environment
  // still held at that moment (the runtime reads them then).
  std::wstring profileFolder;
  std::optional<std::wstring> browserArguments;
  std::vector<std::wstring> overridesSeen;
  // The process's command line at that moment, as the runtime may read it: the text
  // GetCommandLineW returns, the process parameters' CommandLine and the ANSI copy
  // GetCommandLineA returns (read back from the ANSI code page). And the arguments the browser
  // process gets: the options' ones, then the value of each `--edge-webview-switches=` argument
  // of the program, which the runtime appends after them.
  std::wstring commandLine, processCommandLine, ansiCommandLine, browserProcessArguments;
  // The browser process: running while it holds the profile folder; how often its end was
  // reported; exit handlers added and removed.
  bool browserRunning = false;
  int browserExitsReported = 0, exitHandlersAdded = 0, exitHandlersRemoved = 0;

  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return pred(); });
  }
  bool postedContains(std::string_view text) {
    for (const auto& p : posted) {
      if (p == text) return true;
    }
    return false;
  }
};

// The values of the program's `--edge-webview-switches=` arguments in a command line, read as
// the runtime reads it (the program's path first).
inline std::vector<std::wstring> webViewSwitches(const std::wstring& commandLine) {
  constexpr std::wstring_view kSwitch = L"--edge-webview-switches=";
  std::vector<std::wstring> out;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg.starts_with(kSwitch)) out.emplace_back(arg.substr(kSwitch.size()));
  }
  LocalFree(argv);
  return out;
}

// What the runtime reads from the process's command line when the environment is created, and
// the browser arguments it makes of it (caller holds r.mu).
inline void noteCommandLine(Recorded& r) {
  r.commandLine = GetCommandLineW();
// GCC 12 takes NtCurrentTeb's read of the gs segment for a read of address 0x30 and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  const UNICODE_STRING& stored =
      NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
#pragma GCC diagnostic pop
  r.processCommandLine.assign(stored.Buffer, stored.Length / sizeof(wchar_t));
  const std::string_view narrow = GetCommandLineA();
  r.ansiCommandLine.resize(narrow.size());
  r.ansiCommandLine.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                          r.ansiCommandLine.data(), static_cast<int>(r.ansiCommandLine.size()))));
  // Each switch once, wherever the runtime finds it.
  std::vector<std::wstring> switches;
  for (const std::wstring* line : {&r.commandLine, &r.processCommandLine, &r.ansiCommandLine}) {
    for (auto& value : webViewSwitches(*line)) {
      if (std::find(switches.begin(), switches.end(), value) == switches.end()) {
        switches.push_back(std::move(value));
      }
    }
  }
  r.browserProcessArguments = r.browserArguments.value_or(L"");
  for (const std::wstring& value : switches) {
    if (!r.browserProcessArguments.empty()) r.browserProcessArguments += L' ';
    r.browserProcessArguments += value;
  }
}

// The stand-in runtime calling one of the program's handlers (an event or a completion) on the
// window's thread; notes a window destroyed meanwhile.
template <class Call>
HRESULT runtimeCall(Recorded& r, Call&& call) {
  const HWND window = r.parent;
  const bool windowThere = window != nullptr && IsWindow(window);
  ++r.inRuntimeCall;
  const HRESULT hr = call();
  --r.inRuntimeCall;
  if (windowThere && !IsWindow(window)) r.windowDestroyedInHandler = true;
  return hr;
}

class FakeSettings final : public StubICoreWebView2Settings9 {
 public:
  explicit FakeSettings(Recorded& r) : r_(r) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(r_.devTools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set(r_.contextMenus, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set(r_.accelerators, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(r_.zoom, v); }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override {
    return set(r_.passwordSaving, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
    return set(r_.autofill, v);
  }
  // Takes effect at the next navigation, as in the runtime.
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    {
      std::lock_guard lock(r_.mu);
      r_.nonClientRegionsBeforeNavigation = r_.navigated.empty();
    }
    return set(r_.nonClientRegions, v);
  }

 private:
  HRESULT set(BOOL& field, BOOL v) {
    std::lock_guard lock(r_.mu);
    field = v;
    return S_OK;
  }
  Recorded& r_;
};

class FakeView final : public StubICoreWebView2 {
 public:
  explicit FakeView(Recorded& r) : r_(r) {}
  ~FakeView() override {
    for (IUnknown* h : {static_cast<IUnknown*>(navigation), static_cast<IUnknown*>(newWindow),
                        static_cast<IUnknown*>(resource), static_cast<IUnknown*>(message),
                        static_cast<IUnknown*>(processFailed)}) {
      if (h != nullptr) h->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = new FakeSettings(r_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    std::lock_guard lock(r_.mu);
    *uri = coString(r_.navigated);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::lock_guard lock(r_.mu);
    r_.navigated = uri;
    if (!r_.scriptAdded) r_.navigatedBeforeScript = true;
    return S_OK;
  }
  // As in the runtime, the registration completes later, from the message loop of the calling
  // thread, with `scriptResult`.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    {
      std::lock_guard lock(r_.mu);
      r_.script = script;
    }
    if (done == nullptr) return E_POINTER;
    done->AddRef();
    pendingScript() = {this, done};
    SetTimer(nullptr, 0, 0, &FakeView::completeScript);
    return S_OK;
  }
  HRESULT scriptResult = S_OK;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR json) override {
    std::lock_guard lock(r_.mu);
    r_.posted.push_back(toUtf8(json));
    r_.changed.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    std::lock_guard lock(r_.mu);
    r_.filter = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    std::lock_guard lock(r_.mu);
    ++r_.reloads;
    return S_OK;
  }
  // Each event holds one handler here; its token is the event's number. Adding and removing are
  // counted, and a removal with a token that was not handed out for that event is recorded.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(navigation, h, t, 1);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(newWindow, h, t, 2);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return keep(resource, h, t, 3);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(message, h, t, 4);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return keep(processFailed, h, t, 5);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return drop(navigation, t, 1);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return drop(newWindow, t, 2);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return drop(resource, t, 3);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return drop(message, t, 4);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return drop(processFailed, t, 5);
  }

  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* newWindow = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
  ICoreWebView2ProcessFailedEventHandler* processFailed = nullptr;

  Recorded& rec() { return r_; }

 private:
  template <class H>
  HRESULT keep(H*& slot, H* h, EventRegistrationToken* token, std::int64_t number) {
    if (h == nullptr || token == nullptr) return E_POINTER;
    h->AddRef();
    if (slot != nullptr) slot->Release();
    slot = h;
    token->value = number;
    std::lock_guard lock(r_.mu);
    ++r_.handlersAdded;
    return S_OK;
  }
  template <class H>
  HRESULT drop(H*& slot, EventRegistrationToken token, std::int64_t number) {
    std::lock_guard lock(r_.mu);
    if (token.value != number || slot == nullptr) {
      ++r_.wrongRemovals;
      return S_OK;
    }
    slot->Release();
    slot = nullptr;
    ++r_.handlersRemoved;
    return S_OK;
  }
  Recorded& r_;

  struct Pending {
    FakeView* view = nullptr;
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done = nullptr;
  };
  static Pending& pendingScript() {
    static Pending pending;
    return pending;
  }
  static void CALLBACK completeScript(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    const Pending p = std::exchange(pendingScript(), Pending{});
    if (p.done == nullptr) return;
    if (SUCCEEDED(p.view->scriptResult)) {
      std::lock_guard lock(p.view->r_.mu);
      p.view->r_.scriptAdded = true;
    }
    runtimeCall(p.view->r_, [&] {
      return p.done->Invoke(p.view->scriptResult,
                            SUCCEEDED(p.view->scriptResult) ? L"script-1" : nullptr);
    });
    p.done->Release();
  }
};

class FakeEnvironment;

class FakeController final : public StubICoreWebView2Controller2 {
 public:
  FakeController(Recorded& r, FakeView* view, FakeEnvironment* env)
      : r_(r), view_(view), env_(env) {
    view_->AddRef();
  }
  // Its last reference gone (closed or not: the runtime closes it then), the browser process
  // may end.
  ~FakeController() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    std::lock_guard lock(r_.mu);
    r_.bounds = bounds;
    r_.changed.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    std::lock_guard lock(r_.mu);
    r_.visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    std::lock_guard lock(r_.mu);
    r_.controllerClosed = true;
    r_.removedAtClose = r_.handlersRemoved;
    if (r_.inRuntimeCall > 0) r_.closedInHandler = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    std::lock_guard lock(r_.mu);
    r_.background = colour;
    return S_OK;
  }

 private:
  Recorded& r_;
  FakeView* view_;
  FakeEnvironment* env_;
};

struct Response {
  int status = 0;
  std::string reason, headers, body;
};

// One header's value from the text the shell gave the runtime ("Name: value" lines joined by
// CRLF); "<none>" when it is missing, "<twice>" when it is there more than once.
inline std::string headerOf(const Response& r, std::string_view name) {
  std::string found = "<none>";
  std::string_view rest = r.headers;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == ':') {
      if (found != "<none>") return "<twice>";
      found = std::string(line.substr(name.size() + 2));
    }
  }
  return found;
}

class FakeResponse final : public StubICoreWebView2WebResourceResponse {
 public:
  Response data;
};

// What became of one request's deferral. The runtime's objects belong to the thread that got
// them: a deferral touched from another thread, completed twice or before its response was put,
// or let go without being completed (the page's request would hang for good) is recorded.
struct DeferralLog {
  std::mutex mu;
  std::condition_variable changed;
  bool taken = false;
  DWORD owner = 0;  // the thread that took the deferral
  int completes = 0;
  bool responseFirst = false;  // a response was put before the first Complete
  bool releasedOpen = false;
  bool wrongThread = false;
  bool responsePut = false;
  Response response;

  bool completed() {
    std::lock_guard lock(mu);
    return completes > 0;
  }
  bool waitCompleted(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return completes > 0; });
  }
  void checkThread() {
    if (GetCurrentThreadId() != owner) wrongThread = true;
  }
};

class FakeDeferral final : public StubICoreWebView2Deferral {
 public:
  explicit FakeDeferral(std::shared_ptr<DeferralLog> log) : log_(std::move(log)) {}
  ~FakeDeferral() override {
    std::lock_guard lock(log_->mu);
    if (log_->completes == 0) log_->releasedOpen = true;
    log_->changed.notify_all();
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    {
      std::lock_guard lock(log_->mu);
      log_->checkThread();
    }
    return StubICoreWebView2Deferral::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    {
      std::lock_guard lock(log_->mu);
      log_->checkThread();
    }
    return StubICoreWebView2Deferral::Release();  // may delete this
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    std::lock_guard lock(log_->mu);
    log_->checkThread();
    if (log_->completes++ > 0) return E_UNEXPECTED;
    log_->responseFirst = log_->responsePut;
    log_->changed.notify_all();
    return S_OK;
  }

 private:
  std::shared_ptr<DeferralLog> log_;
};

class FakeBrowserExitedArgs final : public StubICoreWebView2BrowserProcessExitedEventArgs {
 public:
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    *out = 4321;
    return S_OK;
  }
};

class FakeEnvironment final : public StubICoreWebView2Environment5 {
 public:
  FakeEnvironment(Recorded& r, FakeView* view) : r_(r), view_(view) { view_->AddRef(); }
  ~FakeEnvironment() override {
    dropLater(this);
    endBrowser(false);
    if (exited_ != nullptr) exited_->Release();
    view_->Release();
  }
  // The controller completes later, from the message loop, with `controllerResult`.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (done == nullptr) return E_POINTER;
    parent_ = parent;
    {
      std::lock_guard lock(r_.mu);
      r_.windowThread = GetCurrentThreadId();
      r_.parent = parent;
    }
    auto held =
        detail::ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done);
    later(this, 0, [this, held] { completeController(held); });
    return S_OK;
  }
  HRESULT controllerResult = S_OK;
  // While set, the controller is not completed yet (a runtime that takes its time).
  std::atomic<bool> holdController{false};
  void completeController(
      detail::ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held) {
    if (holdController.load()) {
      later(this, 20, [this, held] { completeController(held); });
      return;
    }
    if (FAILED(controllerResult)) {
      runtimeCall(r_, [&] { return held->Invoke(controllerResult, nullptr); });
      return;
    }
    auto* controller = new FakeController(r_, view_, this);
    runtimeCall(r_, [&] { return held->Invoke(S_OK, controller); });
    controller->Release();  // the program's reference, if it kept one, is the last
  }

  // The browser process starts with the environment and holds its profile folder.
  void startBrowser(const std::wstring& folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    lock_ = CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::lock_guard lock(r_.mu);
    r_.browserRunning = lock_ != INVALID_HANDLE_VALUE;
  }
  // How long the browser process takes to end once its last web view is gone; negative: it
  // does not end while the test runs.
  int browserExitMs = 150;
  void controllerGone() {
    if (browserExitMs >= 0)
      later(this, static_cast<UINT>(browserExitMs), [this] { endBrowser(true); });
  }

  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* token) override {
    if (h == nullptr || token == nullptr) return E_POINTER;
    h->AddRef();
    if (exited_ != nullptr) exited_->Release();
    exited_ = h;
    token->value = 6;
    std::lock_guard lock(r_.mu);
    ++r_.exitHandlersAdded;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    std::lock_guard lock(r_.mu);
    if (token.value != 6 || exited_ == nullptr) {
      ++r_.wrongRemovals;
      return S_OK;
    }
    exited_->Release();
    exited_ = nullptr;
    ++r_.exitHandlersRemoved;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    {
      std::lock_guard lock(r_.mu);
      if (GetCurrentThreadId() != r_.windowThread) ++r_.responsesOffThread;
    }
    if (refuseResponses.load()) return E_OUTOFMEMORY;
    auto* response = new FakeResponse;
    response->data.status = status;
    response->data.reason = toUtf8(reason);
    response->data.headers = toUtf8(headers);
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) {
      response->data.body.append(buf, got);
    }
    *out = response;
    return S_OK;
  }
  HWND parent_ = nullptr;
  std::atomic<bool> refuseResponses{false};

  // The browser process ends: the profile folder is free, and the program hears of it if it
  // still holds the environment (the stand-in's own reference aside) and listens.
  void endBrowser(bool report) {
    if (lock_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(lock_);
    lock_ = INVALID_HANDLE_VALUE;
    {
      std::lock_guard lock(r_.mu);
      r_.browserRunning = false;
    }
    if (!report || exited_ == nullptr) return;
    AddRef();
    if (Release() <= 1) return;  // the program let go of the environment: no event
    auto* handler = exited_;
    handler->AddRef();  // held while it runs: it may take itself off
    auto* args = new FakeBrowserExitedArgs;
    runtimeCall(r_, [&] { return handler->Invoke(this, args); });
    args->Release();
    handler->Release();
    std::lock_guard lock(r_.mu);
    ++r_.browserExitsReported;
  }

 private:
  Recorded& r_;
  FakeView* view_;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
  ICoreWebView2BrowserProcessExitedEventHandler* exited_ = nullptr;
};

inline FakeController::~FakeController() {
  view_->Release();
  env_->controllerGone();
}

// A web view as the runtime hands it out: the environment with its one view, and what both
// record. Released on every way out of a test.
struct StandIn {
  Recorded rec;
  FakeView* view = new FakeView(rec);
  FakeEnvironment* env = new FakeEnvironment(rec, view);

  StandIn() = default;
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    dropLater(env);
    env->endBrowser(false);  // also when the program never let go of it
    env->Release();
    view->Release();
  }
  // The environment factory: notes what the program asked for and what the runtime reads from
  // the process (its environment, its command line), starts the browser process in the profile
  // folder and reports `env` later, from the message loop.
  detail::EnvironmentFactory factory() {
    return [this](const std::wstring& folder, ICoreWebView2EnvironmentOptions* options,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
      if (done == nullptr) return E_POINTER;
      {
        std::lock_guard lock(rec.mu);
        rec.profileFolder = folder;
        LPWSTR arguments = nullptr;
        if (options != nullptr && SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments))) {
          rec.browserArguments = arguments != nullptr ? std::wstring(arguments) : std::wstring();
        }
        CoTaskMemFree(arguments);
        for (const wchar_t* name : detail::kWebViewOverrides) {
          if (GetEnvironmentVariableW(name, nullptr, 0) != 0) rec.overridesSeen.emplace_back(name);
        }
        noteCommandLine(rec);
      }
      env->startBrowser(folder);
      auto held =
          detail::ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(done);
      later(env, 0, [this, held] { runtimeCall(rec, [&] { return held->Invoke(S_OK, env); }); });
      return S_OK;
    };
  }
};

class FakeMessageArgs final : public StubICoreWebView2WebMessageReceivedEventArgs {
 public:
  FakeMessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = coString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = coString(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

class FakeNavigationArgs final : public StubICoreWebView2NavigationStartingEventArgs {
 public:
  explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coString(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  BOOL cancelled = FALSE;

 private:
  std::wstring uri_;
};

class FakeProcessFailedArgs final : public StubICoreWebView2ProcessFailedEventArgs {
 public:
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class FakeNewWindowArgs final : public StubICoreWebView2NewWindowRequestedEventArgs {
 public:
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;
};

class FakeRequest final : public StubICoreWebView2WebResourceRequest {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coString(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeResourceArgs final : public StubICoreWebView2WebResourceRequestedEventArgs {
 public:
  explicit FakeResourceArgs(std::wstring uri) : request_(new FakeRequest(std::move(uri))) {}
  ~FakeResourceArgs() override {
    request_->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    r->AddRef();
    if (response != nullptr) response->Release();
    response = r;
    std::lock_guard lock(log->mu);
    if (log->taken) log->checkThread();
    if (log->completes > 0) return E_UNEXPECTED;  // too late: the request went on
    log->responsePut = true;
    log->response = static_cast<FakeResponse*>(r)->data;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (out == nullptr) return E_POINTER;
    {
      std::lock_guard lock(log->mu);
      log->taken = true;
      log->owner = GetCurrentThreadId();
    }
    *out = new FakeDeferral(log);
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response = nullptr;
  const std::shared_ptr<DeferralLog> log = std::make_shared<DeferralLog>();

 private:
  FakeRequest* request_;
};

// --- running code on the window's thread ------------------------------------------------------

constexpr UINT kRunOnWindowThread = WM_APP + 77;
WNDPROC gShellProc = nullptr;
std::atomic<int> gCaptionPresses{0};

inline LRESULT CALLBACK testProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunOnWindowThread) {
    (*reinterpret_cast<std::function<void()>*>(lp))();
    return 0;
  }
  if (msg == WM_NCLBUTTONDOWN && wp == HTCAPTION) {
    ++gCaptionPresses;  // a move would start here; the test only counts it
    return 0;
  }
  return CallWindowProcW(gShellProc, hwnd, msg, wp, lp);
}

inline void onWindowThread(HWND hwnd, std::function<void()> fn) {
  SendMessageW(hwnd, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&fn));
}

const std::wstring kOrigin(detail::kWebOrigin);

inline Response request(HWND hwnd, FakeView* view, const std::wstring& uri) {
  auto* args = new FakeResourceArgs(uri);
  onWindowThread(
      hwnd, [&] { runtimeCall(view->rec(), [&] { return view->resource->Invoke(view, args); }); });
  Response out;
  if (args->response != nullptr) out = static_cast<FakeResponse*>(args->response)->data;
  args->Release();
  return out;
}

inline void pageMessage(HWND hwnd, FakeView* view, const std::wstring& source,
                        const std::wstring& text) {
  auto* args = new FakeMessageArgs(source, text);
  onWindowThread(
      hwnd, [&] { runtimeCall(view->rec(), [&] { return view->message->Invoke(view, args); }); });
  args->Release();
}

inline void subclassWindow(HWND hwnd) {
  gShellProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&testProc)));
}

// A photo request the shell may answer later. `pendingAfterEvent`: the event handler returned
// (on the window's thread) with the deferral taken and not yet completed.
struct PhotoRequest {
  std::shared_ptr<DeferralLog> log;
  bool pendingAfterEvent = false;
};

inline PhotoRequest startRequest(HWND hwnd, FakeView* view, const std::wstring& uri) {
  auto* args = new FakeResourceArgs(uri);
  PhotoRequest out{args->log};
  onWindowThread(hwnd, [&] {
    runtimeCall(view->rec(), [&] { return view->resource->Invoke(view, args); });
    std::lock_guard lock(out.log->mu);
    out.pendingAfterEvent = out.log->taken && out.log->completes == 0;
  });
  args->Release();  // from here on only the shell holds the request
  return out;
}

}  // namespace
