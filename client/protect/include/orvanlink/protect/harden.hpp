#pragma once
// Start-up hardening of a process that holds secrets (the protection key, the remotes'
// passwords): called first thing in main.
//
// Linux: no core dump (the core size limit goes to zero, soft and hard, so the tools started
// later cannot raise it either), and the process is marked not dumpable, which also keeps other
// processes of the same user from attaching a debugger or reading /proc/<pid>/mem and environ.
// A program started later (a tool) is dumpable again after its exec.
// Windows: nothing to change; the system writes no core files.

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect {

// Fails with the first setting that could not be made; callers report it and carry on.
Result<void> hardenProcess();

}  // namespace orvanlink::protect
