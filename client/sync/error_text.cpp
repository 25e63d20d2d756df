// The text of an error a server sent: one short line a person can read, whatever the body
// holds (a pretty-printed JSON error over several lines, a whole HTML page, terminal colour
// codes, binary bytes). Its length is capped, so a long body cannot fill the status line.

#include <cstdint>

#include "orvanlink/common/utf8.hpp"
#include "orvanlink/sync/client.hpp"

namespace orvanlink::sync {

namespace {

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
    const auto [c, len] = decodeUtf8(body, i);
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
    if (c == kNotUtf8) continue;
    if (c == ' ' || c == '\t' || endsLine(c)) {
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
