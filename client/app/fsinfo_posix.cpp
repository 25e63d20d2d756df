#include <sys/stat.h>

#include "fsinfo.hpp"

namespace orvanlink::app {

std::optional<int64_t> entrySize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace orvanlink::app
