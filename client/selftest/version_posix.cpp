/*
 * Gives no version line, so the program's heading leaves it out.
 */
#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {

std::optional<std::string> programVersionLine() {
  return std::nullopt;
}

}  // namespace orvanlink::selftest
