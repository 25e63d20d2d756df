#include "tool_kinds.hpp"

#include <cstddef>
#include <string>

#include "launchers.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/common/utf8.hpp"
#include "orvanlink/launcher/host.hpp"
#include "tools.hpp"

namespace orvanlink::launcher {
namespace detail {
namespace {

// Where a kind's Windows tool has no Linux build, Linux starts its own counterpart.
#ifdef _WIN32
constexpr LaunchFunction kUltraViewerLaunch = launchUltraViewer;
constexpr LaunchFunction kRdpLaunch = launchRdp;
constexpr LaunchFunction kVncLaunch = launchVnc;
constexpr FindFunction kUltraViewerFind = findInstalled;
constexpr FindFunction kRdpFind = findAlways;
#else
constexpr LaunchFunction kUltraViewerLaunch = launchUltraViewerUnavailable;
constexpr LaunchFunction kRdpLaunch = launchRdpFreeRdp;
constexpr LaunchFunction kVncLaunch = launchVncViewer;
constexpr FindFunction kUltraViewerFind = findUltraViewerUnavailable;
constexpr FindFunction kRdpFind = findFreeRdp;
#endif

// In matching order: the first row that accepts a name wins, so a name that mentions two
// tools is the earlier one. Custom accepts nothing itself; it takes what no other row does.
// clang-format off
constexpr std::array<ToolKindInfo, 8> kToolKinds = {{
    // kind                 key            display        icon                  colour     host   whole   parts                              launch              find
    {ToolKind::AnyDesk,     "anydesk",     "AnyDesk",     "monitor-play",       "rose",    false, {"",    {"anydesk", ""}},                  launchAnyDesk,      findInstalled},
    {ToolKind::UltraViewer, "ultraviewer", "UltraViewer", "monitor-check",      "amber",   false, {"",    {"ultraviewer", "ultra viewer"}},  kUltraViewerLaunch, kUltraViewerFind},
    {ToolKind::TeamViewer,  "teamviewer",  "TeamViewer",  "monitor-dot",        "sky",     false, {"",    {"teamviewer", "team viewer"}},    launchTeamViewer,   findInstalled},
    {ToolKind::RustDesk,    "rustdesk",    "RustDesk",    "monitor-smartphone", "cyan",    false, {"",    {"rustdesk", "rust desk"}},        launchRustDesk,     findInstalled},
    {ToolKind::Rdp,         "rdp",         "RDP",         "app-window",         "indigo",  true,  {"rdp", {"remote desktop", ""}},           kRdpLaunch,         kRdpFind},
    {ToolKind::Vnc,         "vnc",         "VNC",         "monitor",            "emerald", true,  {"",    {"vnc", ""}},                      kVncLaunch,         findVnc},
    {ToolKind::Ssh,         "ssh",         "SSH",         "terminal",           "purple",  true,  {"",    {"ssh", ""}},                      launchSsh,          findSsh},
    {ToolKind::Custom,      "custom",      "Custom",      "square-terminal",    "slate",   false, {"",    {"", ""}},                         launchGeneric,      findAlways},
}};
// clang-format on

constexpr bool rowsFollowTheEnum() {
  for (std::size_t i = 0; i < kToolKinds.size(); ++i) {
    if (static_cast<std::size_t>(kToolKinds[i].kind) != i) return false;
  }
  return kToolKinds.back().kind == ToolKind::Custom;
}
static_assert(rowsFollowTheEnum(), "one row per kind, in the enum's order, Custom last");

// Lower-cases for matching against the ASCII tool names. Of the Unicode lower-case mappings
// only the ASCII letters and the two characters that lower to ASCII (KELVIN SIGN -> k, LATIN
// CAPITAL LETTER I WITH DOT ABOVE -> i) can change whether a name matches; every other
// character maps to something outside ASCII either way and is kept as it is.
std::string lowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // An invalid byte is kept as it is: no tool name contains one.
    const auto [c, len] = decodeUtf8(s, i);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0x212A) {
      out += 'k';
    } else if (c == 0x130) {
      out += 'i';
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool accepts(const ToolMatcher& m, std::string_view lowered) {
  if (!m.whole.empty() && lowered == m.whole) return true;
  for (std::string_view part : m.parts) {
    if (!part.empty() && lowered.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

const ToolKindInfo& toolKindInfo(ToolKind kind) {
  return kToolKinds[static_cast<std::size_t>(kind)];
}

const ToolKindInfo& toolKindOf(std::string_view appType) {
  const std::string lowered = lowerForMatch(trimSpace(appType));
  for (const auto& row : kToolKinds) {
    if (accepts(row.matcher, lowered)) return row;
  }
  return toolKindInfo(ToolKind::Custom);
}

}  // namespace detail

std::string_view toolKindKey(std::string_view appType) {
  return detail::toolKindOf(appType).key;
}

std::string canonicalApp(std::string_view appType) {
  return std::string(toolKindKey(appType));
}

std::vector<ToolKindView> toolKinds(const std::map<std::string, std::string>& exePaths) {
  std::vector<ToolKindView> out;
  out.reserve(detail::kToolKinds.size());
  for (const auto& row : detail::kToolKinds) {
    ToolKindView v;
    v.key = row.key;
    v.displayName = row.displayName;
    v.icon = row.icon;
    v.colour = row.colour;
    v.takesHost = row.takesHost;
    // The path a launch takes when the entry brings none: the user's own, by display name.
    const auto own = exePaths.find(std::string(row.displayName));
    auto found = row.find(row.key, own == exePaths.end() ? std::string_view() : own->second);
    v.available = found.has_value();
    if (!found) v.reason = found.error().message;
    out.push_back(std::move(v));
  }
  return out;
}

std::string displayName(std::string_view appType) {
  return std::string(detail::toolKindOf(appType).displayName);
}

Result<std::string> remoteTarget(std::string_view appType, std::string_view remoteId) {
  const auto& kind = detail::toolKindOf(appType);
  std::string target =
      kind.kind == detail::ToolKind::Ssh ? std::string(trimSpace(remoteId)) : cleanId(remoteId);
  const bool hostBased = kind.kind == detail::ToolKind::Rdp || kind.kind == detail::ToolKind::Vnc ||
                         kind.kind == detail::ToolKind::Ssh;
  if (hostBased) {
    if (auto ok = parseHostTarget(kind.key, target); !ok) return std::unexpected(ok.error());
  } else if (auto ok = checkRemoteTarget(target); !ok) {
    return std::unexpected(ok.error());
  }
  return target;
}

}  // namespace orvanlink::launcher
