// Entry point of orvanlink-selftest, the self-test shipped beside orvanlink (a console program
// on Windows, so a command prompt waits for it and %ERRORLEVEL% is its verdict): prints the
// version and the build's kind (on Windows also the version resource of orvanlink.exe beside
// it), runs the self-test (selftest.hpp), prints its report and ends with status 0 only when
// every check held. It takes no arguments.

#include <string>

#include "orvanlink/selftest/selftest.hpp"
#include "orvanlink/shell/shell.hpp"

int main() {
  using namespace orvanlink;

  std::string heading = "OrvanLink Launcher " ORVANLINK_VERSION " (";
  heading += shell::releaseBuild() ? "rilis" : "pengembangan";
  heading += "): uji mandiri\n";
  if (auto program = selftest::programVersionLine()) heading += *program + "\n";
  selftest::printOut(heading);

  const selftest::Report report = selftest::run(&shell::run);
  selftest::printOut(report.text());
  selftest::holdOwnConsole();
  return report.passed() ? 0 : 1;
}
