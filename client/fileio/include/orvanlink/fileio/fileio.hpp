#pragma once
// Whole-file reading and replacing for files of the data folder.

#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::fileio {

// Creates `dir` and any missing parents with permission bits 0700.
Result<void> makeDirs(const std::string& dir);

// The whole file, or nullopt when it does not exist.
Result<std::optional<std::string>> readFile(const std::string& path);

// Replaces `path` as a whole: writes `path` + ".tmp" (0600), syncs it, renames it over `path`.
// On failure `path` keeps its previous content; a .tmp file may remain.
Result<void> replaceFile(const std::string& path, std::string_view bytes);

}  // namespace orvanlink::fileio
