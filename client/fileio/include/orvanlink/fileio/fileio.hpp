#pragma once
// Whole-file reading and replacing for files of the data folder.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::fileio {

// Creates `dir` and any missing parents with permission bits 0700.
Result<void> makeDirs(const std::string& dir);

// The code of the error readFile gives for an entry it will not read: anything but a regular
// file at the path (a folder, a FIFO, a device, a symbolic link, which this program never
// makes in its data folder) or a file larger than the caller's limit. Nothing of such an entry
// is read, and opening it never waits, so its reader can treat it as a damaged file.
inline constexpr int kRefusedCode = -1000;
inline bool isRefused(const Error& e) {
  return e.code == kRefusedCode;
}

// The whole file, or nullopt when it does not exist. At most `maxBytes` are read: a larger
// file (also one that grows past the limit while it is read) is refused, as is anything that
// is not a regular file (see kRefusedCode).
Result<std::optional<std::string>> readFile(const std::string& path, std::size_t maxBytes);

// Replaces `path` as a whole: writes a temporary file of this write's own next to it
// (`path`.<unique>.tmp, created exclusively, 0600), syncs it, renames it over `path`. Several
// processes may replace the same file at once: a reader finds one whole version or another,
// and the last rename wins. On failure `path` keeps its previous content and the temporary file
// is closed and removed (also when the producer below throws: the exception then passes on);
// only a writer killed mid-write leaves one behind, for removeStaleTemporaries.
Result<void> replaceFile(const std::string& path, std::string_view bytes);

// Hands one piece of the new content to the temporary file; false once writing has failed.
using Put = std::function<bool(std::string_view)>;
// Replaces `path` like replaceFile, with the content written piece by piece as `produce` makes
// it (so a large file never exists whole in memory). `produce` returns false to give the write
// up (also after a failed put); `path` then keeps its previous content.
Result<void> replaceFileWith(const std::string& path,
                             const std::function<bool(const Put& put)>& produce);

// Removes from `dir` the temporary files of replaceFile that writers killed mid-write left
// behind: entries named `<file>.<unique>.tmp` as this platform's replaceFile names them, that
// are regular files (a link is neither followed nor removed) last written more than
// `olderThan` ago (a write in progress, of this or another running copy of the program, is
// younger). Only `dir` itself is looked at. Answers how many were removed.
std::size_t removeStaleTemporaries(const std::string& dir, std::chrono::seconds olderThan);

}  // namespace orvanlink::fileio
