/*
 * Writes text to standard output byte for byte; holdOwnConsole does nothing here.
 */
#include <cstdio>

#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void holdOwnConsole() {}

}  // namespace orvanlink::selftest
