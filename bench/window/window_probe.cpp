// The program as it ships (same App, shell, window and page), except that the first call of
// each bound method is written to standard error as "<ms since the epoch> <method>". The
// page's boot asks Version first, so its line marks the first page script; IsLoggedIn follows
// the first render of the cached catalog. Steps of the start are stamped the same way: main,
// gtk-init, startup (the hook; the window exists) and startup-done (settings and cache read),
// window-mapped, and the page load's load-started, load-committed and load-finished. For
// measurements only.
//
// ORVANLINK_PROBE_PAGE=<file.gresource> shows another build of the page instead, whose files
// sit under /probe/page (bench/window/measure.sh makes one from a folder), so page changes can
// be measured without rebuilding the program.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "orvanlink/app/app.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/shell/shell.hpp"

namespace {

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void stamp(const char* what) {
  std::fprintf(stderr, "%lld %s\n", nowMs(), what);
}

// Finds the web view among the window's descendants.
WebKitWebView* findView(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = findView(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  return found;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load-started", "load-redirected", "load-committed",
                                      "load-finished"};
  stamp(names[event]);
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  static bool seen = false;
  if (!seen) stamp("window-mapped");
  seen = true;
  return FALSE;
}

// Stamps the page load's steps and the window's first map. Runs on the main loop once the
// shell built the window, before the main loop runs anything else: the load started then, but
// none of its signals has been delivered yet.
gboolean watchWindow(gpointer) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    WebKitWebView* view = findView(GTK_WIDGET(t->data));
    if (view == nullptr) continue;
    g_signal_connect(view, "load-changed", G_CALLBACK(&onLoadChanged), nullptr);
    g_signal_connect(t->data, "map-event", G_CALLBACK(&onMapped), nullptr);
  }
  g_list_free(tops);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  using namespace orvanlink;
  std::fprintf(stderr, "%lld main\n", nowMs());

  auto tracker = std::make_shared<launcher::ProcessTracker>();
  auto app = std::make_shared<app::App>(tracker);

  auto seen = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  shell::MethodTable methods = app::bindMethods(app);
  for (auto& [name, method] : methods) {
    method.handler = [name = name, inner = method.handler, seen](std::string_view args) {
      const long long t = nowMs();
      {
        std::lock_guard lock(seen->first);
        if (seen->second.insert(name).second) std::fprintf(stderr, "%lld %s\n", t, name.c_str());
      }
      return inner(args);
    };
  }
  shell::Hooks hooks = app::bindHooks(app);
  auto startup = hooks.startup;
  hooks.startup = [startup](std::shared_ptr<shell::WindowControl> ctx) {
    std::fprintf(stderr, "%lld startup\n", nowMs());
    startup(std::move(ctx));
    stamp("startup-done");
  };

  shell::WindowOptions window;
  app::bindPage(app, window);  // as the program does
  // Runs first on the main loop, which the shell enters right after building the window.
  g_idle_add_full(G_PRIORITY_HIGH, &watchWindow, nullptr, nullptr);
  if (const char* page = std::getenv("ORVANLINK_PROBE_PAGE"); page != nullptr && *page != 0) {
    GError* error = nullptr;
    GResource* resource = g_resource_load(page, &error);
    if (resource == nullptr) {
      std::fprintf(stderr, "probe: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    g_resources_register(resource);
    window.pageRoot = "/probe/page";
  }
  // The shell's own first steps, stamped apart: GTK's set-up (the display, the theme) and then
  // the window and web view. Same order and settings as in the shell, which then finds GTK
  // ready.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (gtk_init_check(nullptr, nullptr)) stamp("gtk-init");
  auto result = shell::run(window, methods, hooks);
  if (!result) {
    std::fprintf(stderr, "OrvanLink Launcher error: %s\n", result.error().message.c_str());
  }
  return 0;
}
