// Entry point of orvanlink: makes the process tracker and the service object, describes the
// window and runs the shell until the window closes. The program takes no command-line
// arguments and ignores any it is given (the version and the self-test are the program
// orvanlink-selftest, selftest_main.cpp). It ends with status 0 in every case: a window that
// could not run is one line on standard error (and on Windows the shell's message box).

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
  app::bindPage(app, window);
  auto result = shell::run(window, app::bindMethods(app), app::bindHooks(app));
  if (!result) {
    std::fprintf(stderr, "OrvanLink Launcher error: %s\n", result.error().message.c_str());
  }
  // Started tools keep running; the program ends normally whatever happened.
  return 0;
}
