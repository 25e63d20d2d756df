// Entry point: makes the process tracker and the service object, describes the window and
// runs the shell until the window closes. No command-line options.

#include <cstdio>

#include "orvanlink/app/app.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/protect/harden.hpp"
#include "orvanlink/shell/shell.hpp"

int main() {
  using namespace orvanlink;

  // Before any secret is read: no core dump, no same-user debugger.
  if (auto hardened = protect::hardenProcess(); !hardened) {
    std::fprintf(stderr, "OrvanLink Launcher: %s\n", hardened.error().message.c_str());
  }

  auto tracker = std::make_shared<launcher::ProcessTracker>();
  auto app = std::make_shared<app::App>(tracker);

  shell::WindowOptions window;  // the defaults are this program's window
  // The page's policy follows the configured server; a changed address counts from the
  // page's next load (the page reloads itself when the user saves one).
  window.serverUrl = [app] { return app->pageServerUrl(); };
  auto result = shell::run(window, app::bindMethods(app), app::bindHooks(app));
  if (!result) {
    std::fprintf(stderr, "OrvanLink Launcher error: %s\n", result.error().message.c_str());
  }
  // Started tools keep running; the program ends normally whatever happened.
  return 0;
}
