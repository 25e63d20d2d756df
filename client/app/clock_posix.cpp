#include <time.h>

#include "clock.hpp"

namespace orvanlink::app {

std::string formatRfc3339Local(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  if (::localtime_r(&secs, &local) == nullptr) ::gmtime_r(&secs, &local);
  return formatRfc3339(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, local.tm_gmtoff);
}

}  // namespace orvanlink::app
