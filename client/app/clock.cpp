#include "clock.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvanlink::app {

std::string formatRfc3339(int year, int month, int day, int hour, int minute, int second,
                          long offsetSeconds) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                        minute, second);
  std::string out(buf, static_cast<size_t>(n));
  if (offsetSeconds == 0) return out + "Z";
  const long mins = std::labs(offsetSeconds) / 60;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', mins / 60,
                    mins % 60);
  return out + std::string(buf, static_cast<size_t>(n));
}

std::string formatRfc3339Utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day date(days);
  const hh_mm_ss time(secs - days);
  return formatRfc3339(
      static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
      static_cast<int>(unsigned(date.day())), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()), 0);
}

}  // namespace orvanlink::app
