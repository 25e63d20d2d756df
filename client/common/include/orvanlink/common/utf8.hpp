#pragma once
// Decoding UTF-8 one character at a time, strictly: every text the program takes in is checked
// or read the same way, so what one part accepts as a character another never reads as bytes.

#include <cstddef>
#include <string_view>

namespace orvanlink {

// What decodeUtf8 returns for a byte that does not start a valid sequence.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

struct Utf8Char {
  char32_t cp;      // the code point, or kNotUtf8
  std::size_t len;  // bytes taken: the sequence's length, 1 for an invalid byte
};

// The character whose first byte is s[i] (i < s.size()). Overlong forms, UTF-16 surrogates,
// code points above U+10FFFF, stray continuation bytes and sequences cut short by the end of
// the text are invalid.
constexpr Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return {b, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's allowed range
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kNotUtf8, 1};  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() - i < n) return {kNotUtf8, 1};
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = at(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {kNotUtf8, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

}  // namespace orvanlink
