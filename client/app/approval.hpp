#pragma once
// Which program paths from the catalog may run: only full paths, and only once the user has
// approved them on this machine (or set them as their own tool path).

#include <string_view>

namespace orvanlink::app {

enum class PathRules { Posix, Windows };

// The rules of the platform this program runs on.
#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::Windows;
#else
inline constexpr PathRules kHostPathRules = PathRules::Posix;
#endif

// Whether `path` names a program by a full path under `rules`: on POSIX it starts with '/'; on
// Windows it is a drive path ("C:\..." or "C:/...") or a UNC path ("\\server\share\..."). A
// relative path, a bare program name, a drive-relative "C:x" or a root-relative "\x" would be
// looked up in some current or search folder, so none of them counts. Nor does text with a
// control character (a NUL, a line break...): no program is named so, and the path is shown to
// the user, where a line break could push the real name out of sight.
bool isAbsoluteProgramPath(std::string_view path, PathRules rules);

}  // namespace orvanlink::app
