// The web view inside the window: its environment (through the factory seam), its settings,
// and the hooks that keep it on the page: navigation elsewhere is cancelled, new windows are
// refused, page files come from the executable and the bridge script runs in every document.

#include <shlobj.h>

#include <cstdio>
#include <thread>

#include "build_kind.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

// The browser's own tools are on only in development builds.
constexpr BOOL kToolsOn = kRelease ? FALSE : TRUE;

std::string hresultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

Error webViewError(HRESULT hr, const std::wstring& dataFolder) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return Error("runtime WebView2 tidak ditemukan", static_cast<int>(hr));
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    return Error("WebView2Loader.dll tidak ditemukan di folder program", static_cast<int>(hr));
  }
  if (hr == E_ACCESSDENIED) {
    return Error("folder data web view tidak dapat dipakai (akses ditolak): " + toUtf8(dataFolder),
                 static_cast<int>(hr));
  }
  return Error("web view tidak dapat dibuat (HRESULT " + hresultText(hr) + ")",
               static_cast<int>(hr));
}

Error bridgeScriptError(HRESULT hr) {
  return Error("penghubung halaman tidak dapat dipasang (HRESULT " + hresultText(hr) + ")",
               static_cast<int>(hr));
}

// The web view keeps its profile where the caller says (the self-test keeps it in its own
// temporary folder), else under the user's local application data, never beside the executable
// (which may be read-only).
std::wstring userDataFolder(const std::string& chosen) {
  if (!chosen.empty()) return toWide(chosen);
  std::wstring base;
  PWSTR path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path))) {
    base = path;
  }
  CoTaskMemFree(path);
  if (base.empty()) {
    wchar_t temp[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temp) != 0) base = temp;
  }
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return base + L"\\OrvanLink\\WebView2";
}

std::wstring takeString(LPWSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return out;
}

bool underOrigin(std::wstring_view uri) {
  return uri.starts_with(kWebOrigin);
}

}  // namespace

RendererWatch::Action RendererWatch::exited(Clock::time_point now) {
  // A new renderer: whatever the old one was doing is over.
  hangStart_.reset();
  lastHang_.reset();
  hangReloaded_ = false;
  reloads_ = reloads_ > 0 && now - lastReload_ < kReloadWindow ? reloads_ + 1 : 1;
  lastReload_ = now;
  return reloads_ > kMaxReloads ? Action::Close : Action::Reload;
}

RendererWatch::Action RendererWatch::unresponsive(Clock::time_point now) {
  if (!lastHang_ || now - *lastHang_ > kHangPause) {
    hangStart_ = now;  // it answered in between: a new hang
    hangReloaded_ = false;
  }
  lastHang_ = now;
  if (hangReloaded_ || now - *hangStart_ < kHangReload) return Action::None;
  hangReloaded_ = true;
  return Action::Reload;
}

Result<void> WindowsShell::startWebView(const EnvironmentFactory& factory) {
  auto self = shared_from_this();
  auto handler = makeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
          [self](HRESULT hr, ICoreWebView2Environment* env) {
            return self->onEnvironment(hr, env);
          }));
  dataFolder_ = userDataFolder(options_.webProfileFolder);
  // The runtime takes another browser, profile or browser arguments (a remote-debugging port)
  // from the environment and from the program's command line; a shipped program runs only with
  // its own. A development build keeps them, for a debugger.
  if constexpr (kRelease) {
    clearWebViewOverrides();
    dropCommandLineArguments();
  }
  const auto environmentOptions = makeEnvironmentOptions();
  const HRESULT hr =
      factory ? factory(dataFolder_, environmentOptions.get(), handler.get()) : E_NOTIMPL;
  if (FAILED(hr)) return std::unexpected(webViewError(hr, dataFolder_));
  return {};
}

HRESULT WindowsShell::onEnvironment(HRESULT result, ICoreWebView2Environment* env) {
  if (closed_.load()) return S_OK;
  if (FAILED(result) || env == nullptr) {
    fail(webViewError(FAILED(result) ? result : E_POINTER, dataFolder_));
    return S_OK;
  }
  env_ = ComRef<ICoreWebView2Environment>::share(env);
  if (!options_.webProfileFolder.empty()) watchBrowserExit();
  auto self = shared_from_this();
  auto handler = makeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
          [self](HRESULT hr, ICoreWebView2Controller* controller) {
            return self->onController(hr, controller);
          }));
  const HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, handler.get());
  if (FAILED(hr)) fail(webViewError(hr, dataFolder_));
  return S_OK;
}

HRESULT WindowsShell::onController(HRESULT result, ICoreWebView2Controller* controller) {
  // The window closed meanwhile. Not closed here, inside the runtime's own completion: let go,
  // the controller closes with its last reference, once this has returned.
  if (closed_.load()) return S_OK;
  ComRef<ICoreWebView2> view;
  if (SUCCEEDED(result) && controller != nullptr) {
    result = controller->get_CoreWebView2(view.put());
  }
  if (FAILED(result) || controller == nullptr || !view) {
    fail(webViewError(FAILED(result) ? result : E_POINTER, dataFolder_));
    return S_OK;
  }
  controller_ = ComRef<ICoreWebView2Controller>::share(controller);
  view_ = view;
  configureView();

  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  layoutWebView();
  controller_->put_IsVisible(IsIconic(hwnd_) ? FALSE : TRUE);
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

  // The page is opened only once the bridge script is in place: registering it completes later,
  // and a page loaded before that would find no window.orvanlink.
  const std::wstring script = toWide(bridgeScript(methods_));
  const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      makeCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          std::function<HRESULT(HRESULT, LPCWSTR)>(
              [self = shared_from_this()](HRESULT hr, LPCWSTR) {
                return self->onBridgeScriptAdded(hr);
              }))
          .get());
  if (FAILED(added)) fail(bridgeScriptError(added));
  return S_OK;
}

HRESULT WindowsShell::onBridgeScriptAdded(HRESULT result) {
  if (closed_.load() || failure_ || !view_) return S_OK;
  if (FAILED(result)) {
    fail(bridgeScriptError(result));
    return S_OK;
  }
  const std::wstring start = std::wstring(kWebOrigin) + L"index.html";
  view_->Navigate(start.c_str());

  if (!started_ && hooks_.startup) {
    started_ = true;
    // A start-up hook that blocks (a slow disk, a hung server) must not hold the window.
    std::thread([startup = hooks_.startup, self = shared_from_this()] { startup(self); }).detach();
  }
  return S_OK;
}

void WindowsShell::configureView() {
  if (auto colours = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    colours->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{options_.alpha, options_.red, options_.green, options_.blue});
  }

  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kToolsOn);
    settings->put_AreDefaultContextMenusEnabled(kToolsOn);
    // The page has its own layout for every window size; Ctrl+wheel must not scale it.
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      keys->put_AreBrowserAcceleratorKeysEnabled(kToolsOn);
    }
    // The sign-in and lock forms must never end up in the browser's own password or form store.
    if (auto forms = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      forms->put_IsPasswordAutosaveEnabled(FALSE);
      forms->put_IsGeneralAutofillEnabled(FALSE);
    }
    // A runtime that knows `app-region` makes the page's title bar a real one: dragging, Snap
    // layouts, a double click to maximise and the system menu. Older runtimes leave it to the
    // page's drag report. Set before the first navigation, which is when it takes effect.
    if (auto regions = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9)) {
      regions->put_IsNonClientRegionSupportEnabled(TRUE);
    }
  }

  auto self = shared_from_this();
  handlers_.added = true;
  view_->add_NavigationStarting(
      makeCallback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
              [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri)) || !underOrigin(takeString(uri))) {
                  args->put_Cancel(TRUE);
                }
                return S_OK;
              }))
          .get(),
      &handlers_.navigation);
  view_->add_NewWindowRequested(
      makeCallback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
              [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Handled without a new window given: no window opens.
                args->put_Handled(TRUE);
                return S_OK;
              }))
          .get(),
      &handlers_.newWindow);

  const std::wstring filter = std::wstring(kWebOrigin) + L"*";
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      makeCallback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
              [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return self->onResourceRequested(args);
              }))
          .get(),
      &handlers_.resource);
  view_->add_WebMessageReceived(
      makeCallback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
              [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return self->onWebMessage(args);
              }))
          .get(),
      &handlers_.message);
  view_->add_ProcessFailed(
      makeCallback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
              [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                return self->onProcessFailed(args);
              }))
          .get(),
      &handlers_.processFailed);
}

void WindowsShell::removeHandlers() {
  if (!view_ || !handlers_.added) return;
  handlers_.added = false;
  view_->remove_NavigationStarting(handlers_.navigation);
  view_->remove_NewWindowRequested(handlers_.newWindow);
  view_->remove_WebResourceRequested(handlers_.resource);
  view_->remove_WebMessageReceived(handlers_.message);
  view_->remove_ProcessFailed(handlers_.processFailed);
}

// A renderer that ended leaves a dead page: it is loaded again (the bridge script comes with
// it), unless that keeps happening. A renderer that does not answer is busy (a slow PC, a large
// first catalog) and is given time (RendererWatch). Without its browser process the view is gone
// for good, and the window must not stay open as an empty frame without a close button.
HRESULT WindowsShell::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (closed_.load() || failure_ || args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
    return S_OK;
  }
  auto action = RendererWatch::Action::None;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      fail(Error("proses browser web view berhenti"));
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      action = renderer_.exited(RendererWatch::Clock::now());
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      action = renderer_.unresponsive(RendererWatch::Clock::now());
      break;
    default:
      // A frame's, the GPU's or a helper's process: the runtime starts those again itself.
      break;
  }
  if (action == RendererWatch::Action::Close) {
    fail(Error("halaman web view terus berhenti"));
  } else if (action == RendererWatch::Action::Reload && view_) {
    view_->Reload();
  }
  return S_OK;
}

void WindowsShell::watchBrowserExit() {
  auto env5 = env_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!env5) return;  // an older runtime: nothing to wait for
  std::weak_ptr<WindowsShell> weak = weak_from_this();
  const HRESULT added = env5->add_BrowserProcessExited(
      makeCallback<ICoreWebView2BrowserProcessExitedEventHandler>(
          IID_ICoreWebView2BrowserProcessExitedEventHandler,
          std::function<HRESULT(ICoreWebView2Environment*,
                                ICoreWebView2BrowserProcessExitedEventArgs*)>(
              [weak](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                if (auto self = weak.lock()) self->browserExited_ = true;
                return S_OK;
              }))
          .get(),
      &browserExitedToken_);
  watchingBrowserExit_ = SUCCEEDED(added);
}

bool WindowsShell::pageTrusted(ICoreWebView2* view) const {
  LPWSTR source = nullptr;
  return view != nullptr && SUCCEEDED(view->get_Source(&source)) && underOrigin(takeString(source));
}

}  // namespace orvanlink::shell::detail
