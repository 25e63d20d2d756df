#pragma once
// The GTK 3 + WebKitGTK shell object, shared by its files: the shell core and run loop
// (shell_gtk.cpp), the window and web view (window_gtk.cpp), the frameless window's resizing
// and moving (frameless_gtk.cpp), the page files and photos under app://orvanlink/
// (page_files_gtk.cpp)
// and the bound-method calls and events (bridge_gtk.cpp). GTK builds only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "build_kind.hpp"
#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/call_pool.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell::detail {

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class GtkShell final : public WindowControl, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(MethodTable methods, const WindowOptions& options)
      : methods_(std::move(methods)),
        pageRoot_(options.pageRoot),
        photo_(options.photo),
        beforePage_(options.beforePage) {}

  ~GtkShell() override {
    if (lastPress_ != nullptr) gdk_event_free(lastPress_);
  }

  // WindowControl: every operation may come from any thread and is run on the main loop.
  void minimise() override;
  void maximise() override;
  void toggleMaximise() override;
  bool isMaximised() override { return maximised_.load(); }
  void quit() override;
  void emit(std::string_view event, std::string dataJson) override;

  Result<void> build(const WindowOptions& options);
  void markClosed() { closed_.store(true); }
  // Waits at most `limit` for the calls in flight, then refuses the ones not yet started.
  void waitForCalls(std::chrono::milliseconds limit) {
    pool_.waitIdle(limit);
    pool_.close();
    photoPool_.close();  // a photo still being fetched is of no use any more
  }

 private:
  // Always through the idle queue, never run inline: window operations may come from inside
  // a WebKit signal handler, where destroying the view at once is unsafe.
  void post(std::function<void(GtkShell&)> fn);

  bool pageTrusted() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && startsWith(uri, kPageOrigin);
  }

  // --- page files (page_files_gtk.cpp) -----------------------------------------------------
  // Serves the page files to the web context under the app: scheme.
  void registerPageScheme(WebKitWebContext* context);
  static void onAppRequest(WebKitURISchemeRequest* request, gpointer self);
  void servePageFile(WebKitURISchemeRequest* request);
  // Fetches the photo on the photo pool and finishes the request on the main loop.
  void servePhoto(WebKitURISchemeRequest* request, std::string rawPath);

  // --- bridge (bridge_gtk.cpp) -------------------------------------------------------------
  // A content manager (owned by the caller) that injects the bridge script and carries the
  // page's calls and drag reports.
  Result<WebKitUserContentManager*> createContentManager();
  static gboolean onCall(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer self);
  void startCall(JSCValue* message, WebKitScriptMessageReply* reply);
  static gboolean deliverAnswer(gpointer data);

  // --- frameless window (frameless_gtk.cpp) ------------------------------------------------
  static void onDragMessage(WebKitUserContentManager*, JSCValue*, gpointer self);
  static gboolean onViewButton(GtkWidget*, GdkEventButton* event, gpointer self);
  void addResizeGrips(GtkOverlay* overlay);
  void addResizeGrip(GtkOverlay* overlay, GdkWindowEdge edge);

  // --- window (window_gtk.cpp) -------------------------------------------------------------
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);

  MethodTable methods_;
  std::string pageRoot_;
  PhotoSource photo_;                 // may be unset
  std::function<void()> beforePage_;  // may be unset
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* grips_[8] = {};
  int gripCount_ = 0;
  GdkEvent* lastPress_ = nullptr;  // main thread only: the primary press the view last saw
  std::atomic<bool> closed_{false};
  std::atomic<bool> maximised_{false};
  CallPool pool_;
  CallPool photoPool_{kPhotoWorkers, kMaxQueuedPhotos};
};

}  // namespace orvanlink::shell::detail
