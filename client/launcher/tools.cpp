#include "tools.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "orvanlink/common/env.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/common/u8path.hpp"

#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::launcher {
namespace {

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

bool isAbsolutePath(const std::string& path) {
  return path.find('\0') == std::string::npos && pathFromUtf8(path).is_absolute();
}

Result<std::string> resolveExe(std::string_view key, std::string_view explicitPath) {
  const std::string path(trimSpace(explicitPath));
  if (!path.empty()) {
    bool isDir = false;
    if (statOk(path, isDir)) return path;
    return fail("binary tidak ditemukan pada path: " + path);
  }
  const std::string name = displayName(key);
#ifdef _WIN32
  if (auto found = findWindowsInstall(name)) return *found;
#else
  if (auto found = findLinuxInstall(name)) return *found;
#endif
  return fail(name + ".exe tidak ditemukan. Atur path binary di menu Path .exe");
}

std::optional<std::string> findWindowsInstall(std::string_view displayName) {
  const auto& defaults = defaultPaths();
  if (auto it = defaults.find(displayName); it != defaults.end() && fileExists(it->second)) {
    return it->second;
  }
  for (const auto& c : candidates(displayName)) {
    if (fileExists(c)) return c;
  }
  return std::nullopt;
}

std::vector<std::string> linuxCommandNames(std::string_view displayName) {
  if (displayName == "AnyDesk") return {"anydesk"};
  if (displayName == "RustDesk") return {"rustdesk"};
  if (displayName == "TeamViewer") return {"teamviewer"};
  if (displayName == "RDP") return {"xfreerdp3", "xfreerdp"};
  if (displayName == "VNC") return {"vncviewer"};
  return {};
}

std::vector<std::string> linuxInstallPaths(std::string_view displayName) {
  if (displayName == "AnyDesk") return {"/usr/bin/anydesk"};
  if (displayName == "RustDesk") return {"/usr/bin/rustdesk"};
  if (displayName == "TeamViewer") {
    return {"/usr/bin/teamviewer", "/opt/teamviewer/tv_bin/script/teamviewer"};
  }
  return {};
}

std::optional<std::string> findLinuxInstall(std::string_view displayName) {
  for (const auto& n : linuxCommandNames(displayName)) {
    if (auto found = findOnSearchPath(n)) return found;
  }
  for (const auto& p : linuxInstallPaths(displayName)) {
    if (fileExists(p)) return p;
  }
  return std::nullopt;
}

#ifdef _WIN32
namespace {
// An app execution alias (Windows Terminal's wt.exe under WindowsApps) is a link that cannot be
// opened, so asking for its status fails; the folder's listing still shows it as a file.
bool listedAsFile(std::string_view dir, std::string_view file) {
  std::error_code ec;
  std::filesystem::directory_iterator it(pathFromUtf8(std::string(dir)), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    if (name.size() != file.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(file[i]));
    }
    if (same) return !it->is_directory(ec);
  }
  return false;
}
}  // namespace
#endif

std::optional<std::string> findOnSearchPath(std::string_view file) {
  const std::string path = getEnvUtf8("PATH").value_or("");
  const char listSep = kBackslashSeparates ? ';' : ':';
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(listSep, start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir(path.data() + start, end - start);
    start = end + 1;
    // Windows entries may be quoted to hold a ';'.
    if (kBackslashSeparates && dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty()) continue;
    if (auto found = findInFolder(dir, file)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> findInFolder(std::string_view dir, std::string_view file) {
  if (dir.empty()) return std::nullopt;
  std::string candidate = joinPath(dir, file);
  if (!isAbsolutePath(candidate)) return std::nullopt;
#ifdef _WIN32
  if (!fileExists(candidate) && !listedAsFile(dir, file)) return std::nullopt;
#else
  if (!fileExists(candidate) || ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
#endif
  return candidate;
}

std::string cleanId(std::string_view id) {
  std::string out;
  for (char c : trimSpace(id)) {
    if (c != ' ') out += c;
  }
  return out;
}

Result<void> checkRemoteTarget(std::string_view target) {
  bool bad = target.starts_with('-');
  for (size_t i = 0; i < target.size() && !bad; ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    const bool c1Control = c == 0xC2 && i + 1 < target.size() &&
                           static_cast<unsigned char>(target[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(target[i + 1]) <= 0x9F;
    bad = c < 0x20 || c == 0x7F || c1Control || spaceAt(target, i) != 0;
  }
  if (bad) {
    return fail(
        "ID / host remote tidak valid: tidak boleh diawali '-' atau berisi spasi atau karakter "
        "kontrol");
  }
  return {};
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
