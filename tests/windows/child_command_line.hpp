#pragma once
// For test helpers that start the program named on their own command line: argv[first] and the
// arguments after it as one command line, quoted as the C run-time reads it back.

#include <string>
#include <vector>

#include "orvanlink/common/utf16.hpp"
#include "wincmdline.hpp"

inline std::wstring childCommandLine(int argc, wchar_t** argv, int first) {
  std::vector<std::string> args;
  for (int i = first + 1; i < argc; ++i) args.push_back(orvanlink::toUtf8(argv[i]));
  auto line = orvanlink::launcher::windowsCommandLine(orvanlink::toUtf8(argv[first]), args);
  return line ? orvanlink::toWide(*line) : std::wstring();
}
