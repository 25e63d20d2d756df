#pragma once
// The eight tool kinds in one table: each kind's key, display name, how a tool named in free
// text is recognised as it, and the function that launches it. Dispatch and display both read
// this table, so adding a kind means adding one row.

#include <array>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::launcher::detail {

enum class ToolKind { AnyDesk, UltraViewer, TeamViewer, RustDesk, Rdp, Vnc, Ssh, Custom };

// How a tool named in free text is recognised, applied to the text trimmed of white space and
// lower-cased: it equals `whole`, or it contains one of `parts` (empty entries are unused).
struct ToolMatcher {
  std::string_view whole;
  std::array<std::string_view, 2> parts;
};

using LaunchFunction = Result<LaunchResult> (*)(ProcessTracker& tracker, const LaunchRequest& req);
// Whether a launch of the kind `key` with the user's own program path `exePath` (may be empty)
// would find its program here: the same lookup the kind's launch function makes.
using FindFunction = Result<void> (*)(std::string_view key, std::string_view exePath);

struct ToolKindInfo {
  ToolKind kind;
  std::string_view key;          // "anydesk"; what the page and stored records call the kind
  std::string_view displayName;  // "AnyDesk"; shown, and the key of the exe_paths setting
  std::string_view icon;         // the icon the page shows for the kind
  std::string_view colour;       // a colour word the page maps to its own classes
  bool takesHost;                // the entry's remote ID is a host name or address
  ToolMatcher matcher;
  LaunchFunction launch;
  FindFunction find;
};

// The row of a kind.
const ToolKindInfo& toolKindInfo(ToolKind kind);

// The row of a tool named in free text: the first row whose matcher accepts it, in the order
// AnyDesk, UltraViewer, TeamViewer, RustDesk, RDP, VNC, SSH ("anydesk over ssh" is AnyDesk);
// Custom when none does.
const ToolKindInfo& toolKindOf(std::string_view appType);

}  // namespace orvanlink::launcher::detail
