#include "tool_kinds.hpp"

#include <cstddef>
#include <string>

#include "launchers.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/launcher/host.hpp"
#include "tools.hpp"

namespace orvanlink::launcher {
namespace detail {
namespace {

// Where a kind's Windows tool has no Linux build, Linux starts its own counterpart.
#ifdef _WIN32
constexpr LaunchFunction kUltraViewerLaunch = launchUltraViewer;
constexpr LaunchFunction kRdpLaunch = launchRDP;
constexpr LaunchFunction kVncLaunch = launchVNC;
#else
constexpr LaunchFunction kUltraViewerLaunch = launchUltraViewerUnavailable;
constexpr LaunchFunction kRdpLaunch = launchRDPFreeRDP;
constexpr LaunchFunction kVncLaunch = launchVNCViewer;
#endif

// In matching order: the first row that accepts a name wins, so a name that mentions two
// tools is the earlier one. Custom accepts nothing itself; it takes what no other row does.
// clang-format off
constexpr std::array<ToolKindInfo, 8> kToolKinds = {{
    // kind                 key            display        whole   parts                              launch
    {ToolKind::AnyDesk,     "anydesk",     "AnyDesk",     {"",    {"anydesk", ""}},                  launchAnyDesk},
    {ToolKind::UltraViewer, "ultraviewer", "UltraViewer", {"",    {"ultraviewer", "ultra viewer"}},  kUltraViewerLaunch},
    {ToolKind::TeamViewer,  "teamviewer",  "TeamViewer",  {"",    {"teamviewer", "team viewer"}},    launchTeamViewer},
    {ToolKind::RustDesk,    "rustdesk",    "RustDesk",    {"",    {"rustdesk", "rust desk"}},        launchRustDesk},
    {ToolKind::Rdp,         "rdp",         "RDP",         {"rdp", {"remote desktop", ""}},           kRdpLaunch},
    {ToolKind::Vnc,         "vnc",         "VNC",         {"",    {"vnc", ""}},                      kVncLaunch},
    {ToolKind::Ssh,         "ssh",         "SSH",         {"",    {"ssh", ""}},                      launchSSH},
    {ToolKind::Custom,      "custom",      "Custom",      {"",    {"", ""}},                         launchGeneric},
}};
// clang-format on

constexpr bool rowsFollowTheEnum() {
  for (std::size_t i = 0; i < kToolKinds.size(); ++i) {
    if (static_cast<std::size_t>(kToolKinds[i].kind) != i) return false;
  }
  return kToolKinds.back().kind == ToolKind::Custom;
}
static_assert(rowsFollowTheEnum(), "one row per kind, in the enum's order, Custom last");

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets `len`. Invalid bytes
// decode as U+FFFD of length 1 (neither white space nor anything a tool key contains).
char32_t decode(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  size_t need;
  char32_t cp;
  if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + need >= s.size()) return 0xFFFD;  // truncated sequence
  for (size_t k = 1; k <= need; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::array<char32_t, 4> kMinFor = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinFor[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = need + 1;
  return cp;
}

// Lower-cases for matching against the ASCII tool names. Of the Unicode lower-case mappings
// only the ASCII letters and the two characters that lower to ASCII (KELVIN SIGN -> k, LATIN
// CAPITAL LETTER I WITH DOT ABOVE -> i) can change whether a name matches; every other
// character maps to something outside ASCII either way and is kept as it is.
std::string lowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = decode(s, i, len);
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

std::string canonicalApp(std::string_view appType) {
  return std::string(detail::toolKindOf(appType).key);
}

std::string displayName(std::string_view appType) {
  return std::string(detail::toolKindOf(appType).displayName);
}

Result<std::string> remoteTarget(std::string_view appType, std::string_view remoteId) {
  const auto& kind = detail::toolKindOf(appType);
  std::string target =
      kind.kind == detail::ToolKind::Ssh ? std::string(trimSpace(remoteId)) : cleanID(remoteId);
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
