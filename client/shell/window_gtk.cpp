// The window and its web view: building both, keeping navigation on the page's origin, and
// following the window's state.

#include <cstdlib>
#include <string>
#include <string_view>

#include "orvanlink/common/test_hook.hpp"
#include "shell_gtk.hpp"

namespace orvanlink::shell::detail {
namespace {

#ifdef NDEBUG
// Builds a GTK window around one WebKit view, then lets signals drive the shell. build() prepares
// the web context, content manager and settings, creates the view from them, connects its
// handlers, nests view in overlay in window, and finally loads the page and shows the window.
// Later navigations pass through the policy handler, while state changes update the maximised flag
// and the resize grips. Destroying the window marks the shell closed, clears both widget pointers
// and ends the main loop.
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The page's console goes to standard output only for developers: in debug builds, or in
// other non-release builds when ORVANLINK_WEB_CONSOLE=1. The program keeps no log otherwise.
bool consoleToStdout() {
  // Tested first, so a release build never consults the hook, even if it was compiled without
  // NDEBUG.
  if (kRelease) return false;
  return kDebugBuild || testHookOn("ORVANLINK_WEB_CONSOLE");
}

}  // namespace

// TRUE tells WebKit that the decision has been made here; FALSE leaves other types, such as
// response checks, to its default handling.
gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused like one with a foreign prefix.
      if (uri != nullptr && startsWith(uri, kPageOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Refused whatever the address, so a link or script asking for a new window gets none, even
    // for the page's own origin.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkShell::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const bool maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Grips are hidden whenever the edges are held in place, which is wider than maximised: a tiled
  // window stores false in maximised_ yet gives fixed = true.
  const bool fixed = maximised || (event->new_window_state &
                                   (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
  self->maximised_.store(maximised);
  for (int i = 0; i < self->gripCount_; ++i) gtk_widget_set_visible(self->grips_[i], !fixed);
  return FALSE;
}

Result<void> GtkShell::build(const WindowOptions& options) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Must precede the load at the end of build(), which asks this context for a page address.
  registerPageScheme(context);

  auto created = createContentManager();
  if (!created) {
    // Only the context is held at this point, so it is all that needs releasing.
    g_object_unref(context);
    return std::unexpected(created.error());
  }
  WebKitUserContentManager* content = *created;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, !kRelease);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, consoleToStdout());
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context and content manager can be set only during construction, hence g_object_new with
  // properties instead of later setters.
  GtkWidget* viewWidget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  // The view holds its own references by now; these three calls drop the ones build() held.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  view_ = WEBKIT_WEB_VIEW(viewWidget);

  // Bytes become fractions from 0 to 1: 51 / 255.0 gives 0.2, where integer division would give 0.
  const GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0,
                           options.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::onViewButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkShell::onViewButton), this);
  // Returning TRUE from the handler stops WebKit from showing its context menu.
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
  // Attached to this window's style context alone, so the rule does not style child widgets; the
  // context keeps the provider alive after the unref below.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* overlay = gtk_overlay_new();
  // The overlay takes ownership of the view and the window that of the overlay, so the view goes
  // when the window is destroyed.
  gtk_container_add(GTK_CONTAINER(overlay), viewWidget);
  if (options.frameless && options.resizable) addResizeGrips(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  // The signals carry a raw pointer to the shell, which must therefore outlive the window.
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::onWindowState), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->closed_.store(true);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  // Loading only starts here and proceeds in the main loop, with the policy handler already
  // connected to judge this first navigation too.
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "index.html").c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

}  // namespace orvanlink::shell::detail
