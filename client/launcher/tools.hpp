#pragma once
// The tools' executables on disk, and the small text operations every launcher uses.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/common/text.hpp"

namespace orvanlink::launcher {

using orvanlink::trimSpace;
// Pieces between runs of Unicode white space.
std::vector<std::string> fields(std::string_view s);

// Display name -> default executable path; built once, read only afterwards.
const std::map<std::string, std::string, std::less<>>& defaultPaths();
// Candidate executable paths for a display name, in the order they are tried.
std::vector<std::string> candidates(std::string_view displayName);
// True when something (file or folder) exists at the path.
bool pathExists(const std::string& path);
// True when the path exists (links followed) and is not a folder.
bool fileExists(const std::string& path);
// True when the path names its file without the current folder (as the platform reads it).
bool isAbsolutePath(const std::string& path);
// The executable for a canonical tool key: an explicit path if given (it must exist, any kind
// of entry), else the installed tool as the platform's lookup finds it (below).
Result<std::string> resolveExe(std::string_view key, std::string_view explicitPath);
// Where an installed tool is looked for when no explicit path is given, by display name.
// Windows: the default path, then the candidates. Linux: the tool's command names on the
// search path, then its usual install paths.
std::optional<std::string> findWindowsInstall(std::string_view displayName);
std::optional<std::string> findLinuxInstall(std::string_view displayName);
std::vector<std::string> linuxCommandNames(std::string_view displayName);
std::vector<std::string> linuxInstallPaths(std::string_view displayName);
// The first folder of the search path (PATH) that holds `file` as a program, joined with it;
// nullopt when none does. Only absolute folders count: an empty or relative entry would name
// the current folder, where a dropped file could stand in for the program.
std::optional<std::string> findOnSearchPath(std::string_view file);
// `dir` joined with `file` when that names a program there (POSIX: an executable file) and
// `dir` is absolute; nullopt otherwise.
std::optional<std::string> findInFolder(std::string_view dir, std::string_view file);
// Trimmed, with every space (U+0020) removed.
std::string cleanId(std::string_view id);
// Refuses a remote ID or host, as it will be passed to a tool, that a tool could read as an
// option (a leading '-') or that holds white space or control characters, which no ID or host
// name contains.
Result<void> checkRemoteTarget(std::string_view target);
// The list followed by the white-space separated pieces of `extra` (quotes are plain text).
std::vector<std::string> withExtra(std::vector<std::string> args, std::string_view extra);

// Platform path helpers: joining with the platform's separator (no doubled separators) and
// the last element of a path.
std::string joinPath(std::string_view base, std::string_view part);
std::string baseName(std::string_view path);

}  // namespace orvanlink::launcher
