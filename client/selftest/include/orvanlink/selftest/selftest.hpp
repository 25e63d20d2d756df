#pragma once
// The self-test a real PC can run (the program orvanlink-selftest, shipped beside orvanlink):
// the real window and page against a small catalog server on 127.0.0.1 that the test starts
// itself, in a temporary data folder (the user's own settings, catalog and web-view profile are
// not touched). It checks that the window and the web view start, the page loads and reaches
// the program through the bridge, the page policy arrives and keeps images of other origins
// out, the catalog syncs over the program's own HTTP client, and a device photo comes through
// the program.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::selftest {

// Runs the window: shell::run in the program; tests hand in a shell with a stand-in web view.
using WindowRunner = std::function<Result<void>(const shell::WindowOptions&,
                                                const shell::MethodTable&, const shell::Hooks&)>;

struct Check {
  std::string name;  // what was checked, in Indonesian
  bool ok = false;
  std::string detail;  // what was seen; for a failure, what went wrong
};

struct Report {
  std::vector<Check> checks;
  bool passed() const;
  // One line per check ("OK    name: detail" / "GAGAL name: detail") and a last line with the
  // verdict.
  std::string text() const;
};

// How long the page may take from the window's start to its report.
inline constexpr std::chrono::seconds kSelfTestLimit{60};

Report run(const WindowRunner& runWindow, std::chrono::seconds limit = kSelfTestLimit);

// The self-test program's output: UTF-8 text to standard output. A Windows console gets it as
// UTF-16 text (WriteConsoleW), so names outside ASCII show as written while the console keeps
// the code page its user chose; a file or a pipe gets the UTF-8 bytes.
void printOut(std::string_view text);

// A Windows console opened for this program alone (started from File Explorer) would close with
// it before anyone read the report: such a console waits for Enter first. Nothing to do when a
// command prompt or PowerShell started the program, nor elsewhere.
void holdOwnConsole();

// Windows: the version of orvanlink.exe in this program's folder as its version resource gives
// it (what File Explorer shows under Properties, Details), or why it cannot be read, as one line
// of the report's heading. Elsewhere nullopt: a Linux program file carries no version of its own.
std::optional<std::string> programVersionLine();

}  // namespace orvanlink::selftest
