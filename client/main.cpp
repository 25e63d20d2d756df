// Entry point: makes the process tracker and the service object, describes the window and
// runs the shell until the window closes. Command-line options: --version prints the version
// and the build's kind and ends; --self-test runs the self-test (selftest.hpp), prints its
// report and ends with status 0 only when every check held.

#include <cstdio>
#include <string_view>

#include "orvanlink/app/app.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/protect/harden.hpp"
#include "orvanlink/selftest/selftest.hpp"
#include "orvanlink/shell/shell.hpp"

int main(int argc, char** argv) {
  using namespace orvanlink;

  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("OrvanLink Launcher %s (%s)\n", ORVANLINK_VERSION,
                shell::releaseBuild() ? "rilis" : "pengembangan");
    return 0;
  }

  if (argc == 2 && std::string_view(argv[1]) == "--self-test") {
    selftest::attachParentConsole();
    std::printf("OrvanLink Launcher %s (%s): uji mandiri\n", ORVANLINK_VERSION,
                shell::releaseBuild() ? "rilis" : "pengembangan");
    std::fflush(stdout);
    const selftest::Report report = selftest::run(&shell::run);
    std::fputs(report.text().c_str(), stdout);
    std::fflush(stdout);
    return report.passed() ? 0 : 1;
  }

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
