#include "orvanlink/protect/harden.hpp"

namespace orvanlink::protect {

// The system writes no core files; nothing here to turn off.
Result<void> hardenProcess() {
  return {};
}

}  // namespace orvanlink::protect
