// Windows command lines: any argument list (split from the input at 0x01 bytes; the first
// piece is the program) either is refused (NUL, or a quote in the program name) or quotes into
// a line that the run-time's parser turns back into exactly that list. The parser itself
// takes any text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "wincmdline.hpp"

using namespace orvanlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzsupport::asText(data, size);
  (void)launcher::parseWindowsCommandLine(input);

  std::vector<std::string> pieces;
  size_t from = 0;
  while (true) {
    const size_t at = input.find('\x01', from);
    pieces.emplace_back(input.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  const std::string program = pieces.front();
  std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  auto line = launcher::windowsCommandLine(program, args);
  const bool refusable = program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos;
  bool argNul = false;
  for (const auto& a : args) argNul = argNul || a.find('\0') != std::string::npos;
  if (!line) {
    if (!refusable && !argNul) fuzzsupport::broken("a passable list was refused");
    return 0;
  }
  if (refusable || argNul) fuzzsupport::broken("an impassable list was accepted");
  if (line->find('\0') != std::string::npos) fuzzsupport::broken("NUL in the command line");

  auto back = launcher::parseWindowsCommandLine(*line);
  if (back.size() != args.size() + 1) fuzzsupport::broken("argument count changed:", *line);
  if (back[0] != program) fuzzsupport::broken("program name changed:", *line);
  for (size_t i = 0; i < args.size(); ++i) {
    if (back[i + 1] != args[i]) fuzzsupport::broken("argument changed:", *line);
  }
  // Each argument alone, through quoteWindowsArg, reads back as itself after a program name.
  for (const auto& a : args) {
    auto q = launcher::quoteWindowsArg(a);
    if (!q) fuzzsupport::broken("quoteWindowsArg refused what windowsCommandLine took");
    auto one = launcher::parseWindowsCommandLine("p " + *q);
    if (one.size() != 2 || one[1] != a) fuzzsupport::broken("single argument changed:", *q);
  }
  return 0;
}
