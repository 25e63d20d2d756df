#pragma once
// Local wall-clock time as the page and cache.json show it.

#include <chrono>
#include <string>

namespace orvanlink::app {

// RFC 3339 in the local time zone, whole seconds: "2024-05-01T14:03:09+07:00", or with "Z"
// when the local offset is zero.
std::string formatRfc3339Local(std::chrono::system_clock::time_point t);

// RFC 3339 in UTC, whole seconds: "2024-05-01T07:03:09Z".
std::string formatRfc3339Utc(std::chrono::system_clock::time_point t);

// Formats broken-down local time plus its offset east of UTC in seconds (shared by the
// platform files).
std::string formatRfc3339(int year, int month, int day, int hour, int minute, int second,
                          long offsetSeconds);

}  // namespace orvanlink::app
