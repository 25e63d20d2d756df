// The GTK 3 + WebKitGTK shell: a frameless window around one web view that shows the page
// files embedded in the program under app://orvanlink/, with the bound methods and events
// carried over WebKit's script messages. This file holds the shell's hand-over of work to the
// main loop, the window operations and the run loop.

#include "shell_gtk.hpp"

#include <cstdlib>
#include <thread>
#include <utility>

namespace orvanlink::shell {
namespace detail {
namespace {

// Work handed to the main loop from any thread.
struct Task {
  std::shared_ptr<GtkShell> shell;
  std::function<void(GtkShell&)> fn;
};

}  // namespace

void GtkShell::post(std::function<void(GtkShell&)> fn) {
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

void GtkShell::minimise() {
  post([](GtkShell& s) { gtk_window_iconify(s.window_); });
}

void GtkShell::maximise() {
  post([](GtkShell& s) { gtk_window_maximize(s.window_); });
}

void GtkShell::toggleMaximise() {
  post([](GtkShell& s) {
    if (gtk_window_is_maximized(s.window_)) {
      gtk_window_unmaximize(s.window_);
    } else {
      gtk_window_maximize(s.window_);
    }
  });
}

void GtkShell::quit() {
  post([](GtkShell& s) { gtk_widget_destroy(GTK_WIDGET(s.window_)); });
}

}  // namespace detail

Result<void> run(const WindowOptions& options, const MethodTable& methods, const Hooks& hooks) {
  // The DMA-BUF renderer costs start-up time and memory for a single page; a value the user
  // set is kept.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // WebKit serves its inspector to whoever connects to an address named in these variables,
  // whatever the view's settings say; a release opens the page to no inspector at all.
  if (detail::kRelease) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("tidak dapat membuka tampilan (display) untuk jendela");
  }

  auto shell = std::make_shared<detail::GtkShell>(methods, options);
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
