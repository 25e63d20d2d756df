#include "tools.hpp"

#include <filesystem>
#include <system_error>

#include "orvanlink/common/text.hpp"
#include "orvanlink/common/u8path.hpp"

#include <array>
#include <cstdint>

#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::launcher {
namespace {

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
  static constexpr std::array<char32_t, 4> minFor = {0, 0x80, 0x800, 0x10000};
  if (cp < minFor[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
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

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

struct Kind {
  std::string_view key;
  std::string_view display;
};
constexpr std::array<Kind, 8> kKinds = {{{"anydesk", "AnyDesk"},
                                         {"ultraviewer", "UltraViewer"},
                                         {"teamviewer", "TeamViewer"},
                                         {"rustdesk", "RustDesk"},
                                         {"rdp", "RDP"},
                                         {"vnc", "VNC"},
                                         {"ssh", "SSH"},
                                         {"custom", "Custom"}}};

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

bool isSep(char c) {
  return c == '/' || (kBackslashSeparates && c == '\\');
}

}  // namespace

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, pieceStart = std::string_view::npos;
  while (i < s.size()) {
    // A continuation byte never starts white space, so stepping byte by byte inside a piece
    // cannot split a character.
    const size_t space = spaceAt(s, i);
    if (space == 0) {
      if (pieceStart == std::string_view::npos) pieceStart = i;
      ++i;
      continue;
    }
    if (pieceStart != std::string_view::npos) {
      out.emplace_back(s.substr(pieceStart, i - pieceStart));
      pieceStart = std::string_view::npos;
    }
    i += space;
  }
  if (pieceStart != std::string_view::npos) out.emplace_back(s.substr(pieceStart));
  return out;
}

std::string canonicalApp(std::string_view appType) {
  const std::string t = lowerForMatch(trimSpace(appType));
  if (contains(t, "anydesk")) return "anydesk";
  if (contains(t, "ultraviewer") || contains(t, "ultra viewer")) return "ultraviewer";
  if (contains(t, "teamviewer") || contains(t, "team viewer")) return "teamviewer";
  if (contains(t, "rustdesk") || contains(t, "rust desk")) return "rustdesk";
  if (t == "rdp" || contains(t, "remote desktop")) return "rdp";
  if (contains(t, "vnc")) return "vnc";
  if (contains(t, "ssh")) return "ssh";
  return "custom";
}

std::string displayName(std::string_view appType) {
  const std::string key = canonicalApp(appType);
  for (const auto& k : kKinds) {
    if (k.key == key) return std::string(k.display);
  }
  return "Custom";
}

const std::map<std::string, std::string, std::less<>>& defaultPaths() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"AnyDesk", R"(C:\Program Files (x86)\AnyDesk\AnyDesk.exe)"},
      {"UltraViewer", R"(C:\Program Files (x86)\UltraViewer\UltraViewer_Desktop.exe)"},
      {"TeamViewer", R"(C:\Program Files\TeamViewer\TeamViewer.exe)"},
      {"RustDesk", R"(C:\Program Files\RustDesk\rustdesk.exe)"},
  };
  return table;
}

std::vector<std::string> candidates(std::string_view displayName) {
  if (displayName == "AnyDesk") {
    return {R"(C:\Program Files\AnyDesk\AnyDesk.exe)",
            R"(C:\Program Files (x86)\AnyDesk\AnyDesk.exe)"};
  }
  if (displayName == "RustDesk") {
    return {R"(C:\Program Files\RustDesk\rustdesk.exe)",
            R"(C:\Program Files (x86)\RustDesk\rustdesk.exe)"};
  }
  if (displayName == "TeamViewer") {
    return {R"(C:\Program Files\TeamViewer\TeamViewer.exe)",
            R"(C:\Program Files (x86)\TeamViewer\TeamViewer.exe)"};
  }
  if (displayName == "UltraViewer") {
    return {R"(C:\Program Files\UltraViewer\UltraViewer_Desktop.exe)",
            R"(C:\Program Files (x86)\UltraViewer\UltraViewer_Desktop.exe)"};
  }
  return {};
}

namespace {
// Paths are UTF-8 text; through std::filesystem they stay intact on Windows too.
bool statOk(const std::string& path, bool& isDir) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  const auto st = std::filesystem::status(pathFromUtf8(path), ec);
  if (ec || !std::filesystem::exists(st)) return false;
  isDir = std::filesystem::is_directory(st);
  return true;
}
}  // namespace

bool pathExists(const std::string& path) {
  bool isDir = false;
  return statOk(path, isDir);
}

bool fileExists(const std::string& path) {
  bool isDir = false;
  return statOk(path, isDir) && !isDir;
}

Result<std::string> resolveExe(std::string_view key, std::string_view explicitPath) {
  const std::string path(trimSpace(explicitPath));
  if (!path.empty()) {
    bool isDir = false;
    if (statOk(path, isDir)) return path;
    return fail("binary tidak ditemukan pada path: " + path);
  }
  const std::string name = displayName(key);
  const auto& defaults = defaultPaths();
  if (auto it = defaults.find(name); it != defaults.end() && fileExists(it->second)) {
    return it->second;
  }
  for (const auto& c : candidates(name)) {
    if (fileExists(c)) return c;
  }
  return fail(name + ".exe tidak ditemukan. Atur path binary di menu Path .exe");
}

std::string cleanID(std::string_view id) {
  std::string out;
  for (char c : trimSpace(id)) {
    if (c != ' ') out += c;
  }
  return out;
}

std::vector<std::string> withExtra(std::vector<std::string> args, std::string_view extra) {
  for (auto& piece : fields(extra)) args.push_back(std::move(piece));
  return args;
}

std::string joinPath(std::string_view base, std::string_view part) {
  while (!base.empty() && isSep(base.back())) base.remove_suffix(1);
  std::string out(base);
  out += kBackslashSeparates ? '\\' : '/';
  out += part;
  return out;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path.size() == 1 && isSep(path[0])) return std::string(1, path[0]);
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
#ifdef _WIN32
  // A drive prefix ("C:name") is not part of the file name.
  if (i == 0 && path.size() > 2 && path[1] == ':') i = 2;
#endif
  return std::string(path.substr(i));
}

}  // namespace orvanlink::launcher
