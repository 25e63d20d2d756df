#include "build_kind.hpp"

#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell {

bool releaseBuild() {
  return detail::kRelease;
}

}  // namespace orvanlink::shell
