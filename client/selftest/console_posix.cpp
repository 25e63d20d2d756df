#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {

void attachParentConsole() {}

}  // namespace orvanlink::selftest
