#pragma once
// The self-test a real PC can run (`orvanlink --self-test`): the real window and page against a
// small catalog server on 127.0.0.1 that the test starts itself, in a temporary data folder (the
// user's own settings, catalog and web-view profile are not touched). It checks that the window
// and the web view start, the page loads and reaches the program through the bridge, the page
// policy arrives and keeps images of other origins out, the catalog syncs over the program's
// own HTTP client, and a device photo comes through the program.

#include <chrono>
#include <functional>
#include <string>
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

// A program for the Windows GUI subsystem has no console of its own: the report goes to the
// console the program was started from (standard output stays where it was redirected to).
// Nothing to do elsewhere.
void attachParentConsole();

}  // namespace orvanlink::selftest
