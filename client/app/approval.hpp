#pragma once
// Which program paths from the catalog may run: only full paths, and only once the user has
// approved them on this machine (or set them as their own tool path).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/launcher/launcher.hpp"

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

// Why `path` may not be approved, judged by its text: a network path under Windows rules
// ("\\server\share\...", "\\?\UNC\...", "//server/share/..."; only "\\?\C:\..." of the
// double-separator forms is a local file), text that is not UTF-8, or a character of Unicode's
// format class (bidirectional controls, zero-width characters and the like, which make the path
// shown in the approval dialog read differently from the one that runs). nullopt: no objection.
std::optional<std::string> refusedPathText(std::string_view path, PathRules rules);

// The program file at `path` as an approval binds it: its size and SHA-256, read through one
// open handle, which stays open in `held` for the launch (it starts that very file).
struct ProgramFile {
  int64_t size = 0;
  std::string sha256;
  std::shared_ptr<const launcher::HeldProgram> held;
};

// Reads `path` for an approval or for a launch that an approval allows. Fails (saying why, in
// the user's language) when there is no regular file there, or when another user could change
// what runs. POSIX: a group or other write bit on the file, or an owner that is neither this user
// nor root; the same for every folder on the way from the root to the file, links followed (the
// folder that holds the file, and the one that holds a link the path ends in, without
// exception; a folder further up may be a shared sticky one such as /tmp when the entry in it
// is this user's or root's). Windows: an entry of the file's or its folder's access list that
// lets anyone but this user, the administrators or the system write, delete or change its
// permissions, or an owner that is none of them.
Result<ProgramFile> inspectProgramFile(const std::string& path);

#ifdef _WIN32
// The rule inspectProgramFile applies to the file and its folder on Windows: whether anyone but
// this user, the administrators and the system could change what the security descriptor (its
// owner and access list) protects.
bool othersCanChange(const void* securityDescriptor);
#endif

// The size and SHA-256 of the program file at `path`, from `read` called until it gives no more:
// it fills the buffer it is given and returns the number of bytes put there, or -1 when the
// file cannot be read. (The platform's inspectProgramFile has checked the open file first.)
Result<ProgramFile> digestProgramFile(const std::string& path,
                                      const std::function<std::int64_t(char*, std::size_t)>& read);

}  // namespace orvanlink::app
