#pragma once
// Windows command lines: an argument list becomes one command line that the C run-time's
// argument parser turns back into exactly that list. Pure text code, built on every platform;
// texts are UTF-8 (the special characters are all ASCII, so bytes and code points agree).

#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"

namespace orvanlink::launcher {

// One argument in command-line form: empty -> "", quoted when it holds a space or tab, a double
// quote escaped with its preceding backslashes doubled plus one, trailing backslashes doubled
// inside quotes. An argument with NUL cannot be passed and is an error.
Result<std::string> quoteWindowsArg(std::string_view arg);

// The program name (always quoted; it cannot hold a double quote or NUL) followed by each
// argument, separated by single spaces.
Result<std::string> windowsCommandLine(std::string_view program,
                                       const std::vector<std::string>& args);

// The C run-time's parser: element 0 is the program name (quotes toggle, no escapes), the rest
// follow the backslash and quote rules. Used to check the quoting and by test programs.
std::vector<std::string> parseWindowsCommandLine(std::string_view line);

}  // namespace orvanlink::launcher
