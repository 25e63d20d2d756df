#include <windows.h>

#include <sys/stat.h>

#include "fsinfo.hpp"
#include "orvanlink/common/utf16.hpp"

namespace orvanlink::app {

std::optional<int64_t> entrySize(const std::string& path) {
  // An empty path names nothing on disk (invalid UTF-8 becomes U+FFFD, which names nothing either).
  if (path.empty()) return std::nullopt;
  struct _stat64 st {};
  if (::_wstat64(toWide(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace orvanlink::app
