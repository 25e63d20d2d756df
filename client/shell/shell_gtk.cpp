// The GTK 3 + WebKitGTK shell: a frameless window around one web view that shows the page
// files embedded in the program under app://orvanlink/, with the bound methods and events
// carried over WebKit's script messages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "orvanlink/shell/shell.hpp"
#include "page_bridge.hpp"

namespace orvanlink::shell {
namespace {

#ifdef ORVANLINK_RELEASE
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The page's console goes to standard output only for developers: in debug builds, or in
// other non-release builds when ORVANLINK_WEB_CONSOLE=1. The program keeps no log otherwise.
bool consoleToStdout() {
  if (kRelease) return false;
  const char* env = std::getenv("ORVANLINK_WEB_CONSOLE");
  return kDebugBuild || (env != nullptr && std::string_view(env) == "1");
}

// Width of the invisible strips along the window's edges that resize it, and of the corners.
constexpr int kEdge = 5;
constexpr int kCorner = 12;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class GtkShell;

// Work handed to the main loop from any thread.
struct Task {
  std::shared_ptr<GtkShell> shell;
  std::function<void(GtkShell&)> fn;
};

// A bound-method answer on its way back to the main loop.
struct Answer {
  WebKitScriptMessageReply* reply;
  JSCContext* jsContext;
  Result<std::string> result;
};

class GtkShell final : public WindowControl, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(MethodTable methods, std::string pageRoot)
      : methods_(std::move(methods)), pageRoot_(std::move(pageRoot)) {}

  ~GtkShell() override {
    if (lastPress_ != nullptr) gdk_event_free(lastPress_);
  }

  // WindowControl: every operation may come from any thread and is run on the main loop.
  void minimise() override {
    post([](GtkShell& s) { gtk_window_iconify(s.window_); });
  }
  void maximise() override {
    post([](GtkShell& s) { gtk_window_maximize(s.window_); });
  }
  void toggleMaximise() override {
    post([](GtkShell& s) {
      if (gtk_window_is_maximized(s.window_)) {
        gtk_window_unmaximize(s.window_);
      } else {
        gtk_window_maximize(s.window_);
      }
    });
  }
  bool isMaximised() override { return maximised_.load(); }
  void quit() override {
    post([](GtkShell& s) { gtk_widget_destroy(GTK_WIDGET(s.window_)); });
  }
  void emit(std::string_view event, std::string dataJson) override {
    post([script = eventScript(event, dataJson)](GtkShell& s) {
      if (!s.pageTrusted()) return;
      webkit_web_view_evaluate_javascript(s.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

  Result<void> build(const WindowOptions& options);
  void markClosed() { closed_.store(true); }
  void waitForCalls(std::chrono::milliseconds limit) {
    std::unique_lock lock(callsMu_);
    callsDone_.wait_for(lock, limit, [this] { return callsInFlight_ == 0; });
  }

 private:
  // Always through the idle queue, never run inline: window operations may come from inside
  // a WebKit signal handler, where destroying the view at once is unsafe.
  void post(std::function<void(GtkShell&)> fn) {
    if (closed_.load()) return;
    auto* task = new Task{shared_from_this(), std::move(fn)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Task*>(data);
          if (!t->shell->closed_.load() && t->shell->window_ != nullptr) t->fn(*t->shell);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
  }

  bool pageTrusted() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && startsWith(uri, kPageOrigin);
  }

  // --- page files -------------------------------------------------------------------------
  static void onAppRequest(WebKitURISchemeRequest* request, gpointer self);
  void servePageFile(WebKitURISchemeRequest* request);

  // --- bridge -----------------------------------------------------------------------------
  static gboolean onCall(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer self);
  void startCall(JSCValue* message, WebKitScriptMessageReply* reply);
  static gboolean deliverAnswer(gpointer data);
  static void onDragMessage(WebKitUserContentManager*, JSCValue*, gpointer self);

  // --- window -----------------------------------------------------------------------------
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static gboolean onViewButton(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  void addResizeGrip(GtkOverlay* overlay, GdkWindowEdge edge);

  MethodTable methods_;
  std::string pageRoot_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* grips_[8] = {};
  int gripCount_ = 0;
  GdkEvent* lastPress_ = nullptr;  // main thread only: the primary press the view last saw
  std::atomic<bool> closed_{false};
  std::atomic<bool> maximised_{false};
  std::mutex callsMu_;
  std::condition_variable callsDone_;
  int callsInFlight_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Page files

void GtkShell::onAppRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->servePageFile(request);
}

void GtkShell::servePageFile(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::string path;
  if (uri != nullptr && startsWith(uri, kPageOrigin) && rawPath != nullptr) {
    char* decoded = g_uri_unescape_string(rawPath, nullptr);
    if (decoded != nullptr) {
      path = decoded;
      g_free(decoded);
    }
  }
  if (path.empty() || path == "/") path = "/index.html";

  GBytes* bytes = nullptr;
  // Resource paths are literal; a ".." segment would only ever name a missing file, but it
  // is refused outright so no lookup leaves the page root even in principle.
  if (path.front() == '/' && path.find("/../") == std::string::npos && !path.ends_with("/..")) {
    bytes =
        g_resources_lookup_data((pageRoot_ + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }

  int status = 200;
  const char* reason = "OK";
  std::string type(contentTypeFor(path));
  if (bytes == nullptr) {
    status = 404;
    reason = "Not Found";
    type = "text/plain";
    bytes = g_bytes_new_static("not found", 9);
  }
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string fullType =
      startsWith(type, "text/") || type == "application/json" ? type + "; charset=utf-8" : type;
  soup_message_headers_append(headers, "Content-Type", fullType.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Every frame of the view can post to the bridge and WebKit does not say which frame a
  // message came from, nor does it ask about frame navigations: so no frame may load at all.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "frame-src 'none'; object-src 'none'");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------------------------
// Bridge

gboolean GtkShell::onCall(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->startCall(message, reply);
  return TRUE;
}

void GtkShell::startCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!pageTrusted()) {
    webkit_script_message_reply_return_error_message(reply, "akses bridge ditolak");
    return;
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    text = s;
    g_free(s);
  }
  const auto newline = text.find('\n');
  const std::string name = text.substr(0, newline);
  const auto method = methods_.find(name);
  if (newline == std::string::npos || method == methods_.end()) {
    webkit_script_message_reply_return_error_message(reply,
                                                     ("metode tidak dikenal: " + name).c_str());
    return;
  }
  std::string args = text.substr(newline + 1);

  auto* answer =
      new Answer{webkit_script_message_reply_ref(reply),
                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), std::string()};
  {
    std::lock_guard lock(callsMu_);
    ++callsInFlight_;
  }
  const Handler* handler = &method->second;  // the table lives as long as this shell
  auto work = [self = shared_from_this(), handler, args = std::move(args), answer]() {
    try {
      answer->result = (*handler)(args);
    } catch (const std::exception& e) {
      answer->result = fail(std::string("kesalahan internal: ") + e.what());
    } catch (...) {
      answer->result = fail("kesalahan internal");
    }
    g_idle_add(&GtkShell::deliverAnswer, answer);
    std::lock_guard lock(self->callsMu_);
    if (--self->callsInFlight_ == 0) self->callsDone_.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    answer->result = fail("tidak dapat menjalankan metode " + name);
    deliverAnswer(answer);
    std::lock_guard lock(callsMu_);
    --callsInFlight_;
  }
}

gboolean GtkShell::deliverAnswer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  if (answer->result) {
    JSCValue* value = jsc_value_new_string(answer->jsContext, answer->result->c_str());
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(answer->reply,
                                                     answer->result.error().message.c_str());
  }
  webkit_script_message_reply_unref(answer->reply);
  g_object_unref(answer->jsContext);
  return G_SOURCE_REMOVE;
}

// The page saw a primary press on its drag region. WebKit has no drag regions of its own, so
// the window is moved with the press the view recorded, as long as the button is still down
// (a quick click has already released it and must not start a move).
void GtkShell::onDragMessage(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->pageTrusted() || self->lastPress_ == nullptr) return;
  const GdkEventButton& press = self->lastPress_->button;
  gtk_window_begin_move_drag(self->window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  gdk_event_free(self->lastPress_);
  self->lastPress_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Window

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && startsWith(uri, kPageOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkShell::onViewButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (self->lastPress_ != nullptr) {
    gdk_event_free(self->lastPress_);
    self->lastPress_ = nullptr;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    self->lastPress_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;  // the page still gets every press and release
}

gboolean GtkShell::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const bool maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fixed = maximised || (event->new_window_state &
                                   (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
  self->maximised_.store(maximised);
  for (int i = 0; i < self->gripCount_; ++i) gtk_widget_set_visible(self->grips_[i], !fixed);
  return FALSE;
}

// An invisible, input-only strip over one edge or corner of the page that resizes the
// frameless window from there, with the matching cursor.
void GtkShell::addResizeGrip(GtkOverlay* overlay, GdkWindowEdge edge) {
  struct Grip {
    GtkAlign h, v;
    int width, height;
    const char* cursor;
  };
  Grip s{};
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH:
      s = {GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge, "n-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH:
      s = {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge, "s-resize"};
      break;
    case GDK_WINDOW_EDGE_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1, "w-resize"};
      break;
    case GDK_WINDOW_EDGE_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1, "e-resize"};
      break;
    case GDK_WINDOW_EDGE_NORTH_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner, "nw-resize"};
      break;
    case GDK_WINDOW_EDGE_NORTH_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner, "ne-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner, "sw-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner, "se-resize"};
      break;
  }
  GtkWidget* grip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
  gtk_widget_set_halign(grip, s.h);
  gtk_widget_set_valign(grip, s.v);
  gtk_widget_set_size_request(grip, s.width, s.height);
  gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
  g_object_set_data(G_OBJECT(grip), "orvanlink-edge", GINT_TO_POINTER(static_cast<int>(edge)));
  g_object_set_data(G_OBJECT(grip), "orvanlink-cursor", const_cast<char*>(s.cursor));
  // An input-only event box has no window of its own to realise with a cursor; the window it
  // reports on entry is its input window, so the cursor is set there.
  g_signal_connect(
      grip, "enter-notify-event",
      G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing* e, gpointer) -> gboolean {
        auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "orvanlink-cursor"));
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(e->window), name);
        gdk_window_set_cursor(e->window, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
        return FALSE;
      }),
      nullptr);
  g_signal_connect(grip, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer win) -> gboolean {
                     if (e->button != GDK_BUTTON_PRIMARY || e->type != GDK_BUTTON_PRESS) {
                       return FALSE;
                     }
                     const auto edgeOf = static_cast<GdkWindowEdge>(
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "orvanlink-edge")));
                     gtk_window_begin_resize_drag(
                         GTK_WINDOW(win), edgeOf, static_cast<gint>(e->button),
                         static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
                     return TRUE;
                   }),
                   window_);
  gtk_overlay_add_overlay(overlay, grip);
  grips_[gripCount_++] = grip;
}

Result<void> GtkShell::build(const WindowOptions& options) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", &GtkShell::onAppRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridgeScript(methods_);
  const std::string origin(kPageOrigin);
  const std::string allowPattern = origin + "*";
  const char* allow[] = {allowPattern.c_str(), nullptr};
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);

  const std::string callHandler(kCallHandler);
  const std::string dragHandler(kDragHandler);
  g_signal_connect(content, ("script-message-with-reply-received::" + callHandler).c_str(),
                   G_CALLBACK(&GtkShell::onCall), this);
  g_signal_connect(content, ("script-message-received::" + dragHandler).c_str(),
                   G_CALLBACK(&GtkShell::onDragMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, callHandler.c_str(), nullptr) ||
      !webkit_user_content_manager_register_script_message_handler(content, dragHandler.c_str())) {
    g_object_unref(content);
    g_object_unref(context);
    return fail("web view tidak dapat dibuat: bridge tidak dapat didaftarkan");
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, !kRelease);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, consoleToStdout());
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GtkWidget* viewWidget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  view_ = WEBKIT_WEB_VIEW(viewWidget);

  const GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0,
                           options.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::onViewButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkShell::onViewButton), this);
  if (kRelease) {
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, options.frameless ? FALSE : TRUE);
  gtk_window_set_resizable(window_, options.resizable ? TRUE : FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  g_snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", options.red,
             options.green, options.blue, options.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), viewWidget);
  if (options.frameless && options.resizable) {
    for (GdkWindowEdge edge :
         {GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_EAST,
          GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST,
          GDK_WINDOW_EDGE_SOUTH_EAST}) {
      addResizeGrip(GTK_OVERLAY(overlay), edge);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::onWindowState), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->closed_.store(true);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  webkit_web_view_load_uri(view_, (origin + "index.html").c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

}  // namespace

Result<void> run(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks) {
  // The DMA-BUF renderer costs start-up time and memory for a single page; a value the user
  // set is kept.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("tidak dapat membuka tampilan (display) untuk jendela");
  }

  auto shell = std::make_shared<GtkShell>(methods, options.pageRoot);
  if (auto built = shell->build(options); !built) return built;

  if (hooks.startup) {
    // A start-up hook that blocks (a slow disk, a hung server) must not hold the window.
    std::thread([startup = hooks.startup, shell] { startup(shell); }).detach();
  }
  gtk_main();
  shell->markClosed();
  if (hooks.shutdown) hooks.shutdown(shell);
  shell->waitForCalls(std::chrono::seconds(2));
  return {};
}

}  // namespace orvanlink::shell
