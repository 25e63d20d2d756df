#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "orvanlink/protect/harden.hpp"

namespace orvanlink::protect {

Result<void> hardenProcess() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return fail(std::string("tidak dapat mematikan core dump: ") + std::strerror(errno), errno);
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return fail(
        std::string("tidak dapat menandai proses tidak dapat di-dump: ") + std::strerror(errno),
        errno);
  }
  return {};
}

}  // namespace orvanlink::protect
