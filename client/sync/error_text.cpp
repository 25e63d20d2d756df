// The text of an error a server sent: one short line a person can read, whatever the body
// holds (a whole HTML page, terminal colour codes, binary bytes, text posing as an instruction
// on lines of its own).

#include <cstdint>

#include "orvanlink/sync/client.hpp"

namespace orvanlink::sync {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at s[i]; sets `len` to its length (1 for an invalid byte, which
// comes back as kInvalid).
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  len = 1;
  if (b < 0x80) return b;
  size_t n = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return kInvalid;
  }
  if (i + n > s.size()) return kInvalid;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = at(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return kInvalid;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = n;
  return cp;
}

bool endsLine(char32_t c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string errorText(std::string_view prefix, std::string_view body) {
  std::string line;
  size_t chars = 0;
  bool space = false;  // white space seen since the last character kept
  for (size_t i = 0; i < body.size() && chars < kErrorBodyChars;) {
    size_t len = 1;
    const char32_t c = decode(body, i, len);
    if (c == 0x1B && i + 1 < body.size() && body[i + 1] == '[') {
      // A terminal control sequence ("ESC [ 1 ; 31 m") goes as a whole: its parameter bytes,
      // then one final byte.
      size_t k = i + 2;
      while (k < body.size() && body[k] >= 0x20 && body[k] <= 0x3F) ++k;
      if (k < body.size() && body[k] >= 0x40 && body[k] <= 0x7E) ++k;
      i = k;
      continue;
    }
    i += len;
    if (c == kInvalid) continue;
    if (endsLine(c)) {
      if (!line.empty()) break;  // blank lines before the first one with text are skipped
      continue;
    }
    if (c == ' ' || c == '\t') {
      space = !line.empty();
      continue;
    }
    if (isControl(c)) continue;
    if (space) {
      line += ' ';
      space = false;
      if (++chars == kErrorBodyChars) break;
    }
    line.append(body.substr(i - len, len));
    ++chars;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::string out(prefix);
  if (!line.empty()) {
    out += ": ";
    out += line;
  }
  return out;
}

}  // namespace orvanlink::sync
