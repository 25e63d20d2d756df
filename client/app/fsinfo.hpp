#pragma once
// The file system's status query for one path, links followed.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanlink::app {

// Size in bytes of the entry at `path` (any kind: a file, a folder, ...), or nullopt when the
// path does not exist or cannot be queried.
std::optional<int64_t> entrySize(const std::string& path);

}  // namespace orvanlink::app
