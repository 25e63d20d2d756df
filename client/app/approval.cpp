// The path rules for programs named by the catalog.

#include "approval.hpp"

#include "orvanlink/common/utf8.hpp"
#include "orvanlink/protect/digest.hpp"

namespace orvanlink::app {

namespace {

bool isWinSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the run of non-separators at the start of `s`.
size_t nameLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && !isWinSeparator(s[n])) ++n;
  return n;
}

bool isAbsoluteWindows(std::string_view p) {
  if (p.size() >= 3 && isDriveLetter(p[0]) && p[1] == ':' && isWinSeparator(p[2])) return true;
  // \\server\share\...: both the server and the share must be named.
  if (p.size() < 2 || !isWinSeparator(p[0]) || !isWinSeparator(p[1])) return false;
  std::string_view rest = p.substr(2);
  const size_t server = nameLength(rest);
  if (server == 0 || server == rest.size()) return false;
  rest.remove_prefix(server + 1);
  return nameLength(rest) > 0;
}

// Unicode's format characters (general category Cf) that can appear in a path: the soft
// hyphen, the Arabic and Syriac marks, the Mongolian vowel separator, zero-width characters,
// the bidirectional embeddings, overrides and isolates, the invisible operators, the byte-order
// mark, the interlinear annotation marks and the tag characters.
bool isFormatChar(char32_t c) {
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool isWindowsNetworkPath(std::string_view p) {
  if (p.size() < 2 || !isWinSeparator(p[0]) || !isWinSeparator(p[1])) return false;
  // "\\?\C:\..." names a file on a local drive; "\\?\UNC\...", "\\.\..." and every
  // "\\server\..." do not.
  const bool localLong = p.size() >= 7 && p[2] == '?' && isWinSeparator(p[3]) &&
                         isDriveLetter(p[4]) && p[5] == ':' && isWinSeparator(p[6]);
  return !localLong;
}

}  // namespace

std::optional<std::string> refusedPathText(std::string_view path, PathRules rules) {
  for (std::size_t i = 0; i < path.size();) {
    const Utf8Char ch = decodeUtf8(path, i);
    if (ch.cp == kNotUtf8)
      return "Path program bukan teks UTF-8 yang sah dan tidak dapat disetujui";
    if (isFormatChar(ch.cp)) {
      return "Path program berisi karakter tersembunyi (pengatur arah teks atau karakter format) "
             "dan tidak dapat disetujui";
    }
    i += ch.len;
  }
  if (rules == PathRules::Windows && isWindowsNetworkPath(path)) {
    return "Program di jaringan tidak dapat disetujui: " + std::string(path);
  }
  return std::nullopt;
}

bool isAbsoluteProgramPath(std::string_view path, PathRules rules) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (rules == PathRules::Posix) return !path.empty() && path.front() == '/';
  return isAbsoluteWindows(path);
}

Result<ProgramFile> digestProgramFile(const std::string& path,
                                      const std::function<std::int64_t(char*, std::size_t)>& read) {
  protect::Sha256 hash;
  ProgramFile out;
  std::string buf(1 << 20, '\0');
  for (;;) {
    const std::int64_t n = read(buf.data(), buf.size());
    if (n < 0) return fail("Berkas program tidak dapat dibaca: " + path);
    if (n == 0) break;
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    out.size += n;
  }
  auto hex = hash.finishHex();
  if (!hex) return std::unexpected(hex.error());
  out.sha256 = std::move(*hex);
  return out;
}

}  // namespace orvanlink::app
