#pragma once
// What the service object needs from a desktop shell, and what a shell needs to run the window.
// The shells (GTK + WebKitGTK, Win32 + WebView2) and the bridge host are only transports over
// the bound-method table, so every bound method is testable without a window.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::shell {

// A bound method: takes the JSON text of the argument array, returns the JSON text of the
// result ("null" for none) or an Error whose text the page's call rejects with.
using Handler = std::function<Result<std::string>(std::string_view argsJson)>;

// A bound method as a shell runs it: the handler, and where it runs.
struct Method {
  Handler handler;
  // Run where the call arrives (the UI thread, the host's request thread) instead of on a
  // worker of the call pool. Only for methods that post a window operation or read a flag and
  // never block, so they answer even when every worker is busy on a slow call.
  bool atOnce = false;

  Result<std::string> operator()(std::string_view argsJson) const { return handler(argsJson); }
};

// Method name -> method. Sorted, so listings are stable.
using MethodTable = std::map<std::string, Method>;

// The shell's run context as App sees it: window operations and page events. Every operation
// may be called from any thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimise() = 0;
  virtual void maximise() = 0;
  virtual void toggleMaximise() = 0;
  virtual bool isMaximised() = 0;
  virtual void quit() = 0;
  // Sends an event to the page; `dataJson` is the JSON text of the event's payload.
  virtual void emit(std::string_view event, std::string dataJson) = 0;
};

// A device photo as the page's <img> receives it: the page asks for it at its own origin
// (page_photo.hpp) and the program fetches it from the photo's address, so the page needs no
// access to any other origin and a photo shows whatever scheme and certificate its server has.
struct Photo {
  std::string contentType;  // one of the image types photoContentType accepts
  std::string bytes;
};

// Which photo: the device's id and the position in its photo list.
struct PhotoRef {
  std::string deviceId;
  std::size_t index = 0;
};

// Fetches a photo. Called on a worker thread of the shell (never the window's thread); may
// block on the network.
using PhotoSource = std::function<Result<Photo>(const PhotoRef&)>;

struct WindowOptions {
  std::string title = "OrvanLink Launcher";
  int width = 1000;
  int height = 640;
  int minWidth = 760;
  int minHeight = 480;
  // Background shown where the page has not painted: #020203, opaque.
  unsigned char red = 2, green = 2, blue = 3, alpha = 255;
  bool frameless = true;
  bool resizable = true;
  // Where the page files live among the program's embedded resources; the page is
  // "<pageRoot>/index.html" and is served to the web view as app://orvanlink/index.html.
  std::string pageRoot = "/orvanlink/frontend/dist";
  // Answers the page's photo requests (page_photo.hpp); unset, every photo is "not found".
  PhotoSource photo;
  // Called on the window's thread before each page file is served; may wait briefly (for
  // start-up to load what the page's first calls read). May be unset.
  std::function<void()> beforePage;
  // Where a window cannot be shown without saying so otherwise (the Windows program has no
  // console), a failed start is shown in a message box; off, run only returns the error.
  bool startFailureBox = true;
  // Where the Windows web view keeps its profile (UTF-8); empty: under the user's local
  // application data. The GTK web view keeps nothing on disk. A caller that names the folder
  // (to remove it afterwards) gets it back free: Run returns only once the web view's browser
  // process has ended and let go of it, or after a few seconds when it does not end.
  std::string webProfileFolder;
};

struct Hooks {
  // Runs once, on a background thread, after the window exists.
  std::function<void(std::shared_ptr<WindowControl>)> startup;
  // Runs once after the window has closed.
  std::function<void(std::shared_ptr<WindowControl>)> shutdown;
};

// Runs the window until it closes. Fails when the shell cannot run (no display, no web view).
// Bound methods run on the call pool (call_pool.hpp); Run returns after the window has closed
// and the shut-down hook has run, waiting at most about two seconds for calls still in flight,
// so handlers must keep alive (by shared ownership) whatever they use.
Result<void> run(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks);

// Whether the shell was built as a release (the build option ORVANLINK_RELEASE): no web
// inspector, no context menu, no developer tools and no browser keys in the window.
bool releaseBuild();

}  // namespace orvanlink::shell
