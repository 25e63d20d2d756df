#include <time.h>

#include "clock.hpp"

namespace orvanlink::app {

std::string formatRfc3339Local(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  if (::localtime_s(&local, &secs) != 0) return formatRfc3339(1970, 1, 1, 0, 0, 0, 0);
  // The offset is what the local reading differs from UTC by at this instant (DST included).
  struct tm asUTC = local;
  const long offset = static_cast<long>(::_mkgmtime(&asUTC) - secs);
  return formatRfc3339(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, offset);
}

}  // namespace orvanlink::app
