#pragma once
// The page files embedded in a Windows program: RCDATA resources of the executable, listed by
// a table that the build generates (cmake/EmbedResourcesWindows.cmake).

#include <span>
#include <string_view>

namespace orvanlink::shell::detail {

struct EmbeddedFile {
  std::string_view path;  // "<prefix>/<path under the embedded folder>"
  int resourceId;
};

// Defined by the generated bundle linked into the program.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace orvanlink::shell::detail
