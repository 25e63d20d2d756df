// The one UTF-8 decoder: what it accepts as a character and what it refuses, byte by byte.

#include <gtest/gtest.h>

#include <string>

#include "orvanlink/common/utf8.hpp"

using namespace orvanlink;

namespace {

TEST(Utf8, DecodesValidAndRefusesInvalidSequences) {
  struct Case {
    const char* name;
    std::string text;
    char32_t cp;  // of the first character; kNotUtf8 when it is refused (length 1)
    std::size_t len;
  };
  const Case cases[] = {
      {"ASCII", "A", U'A', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"two bytes, lowest", "\xC2\x80", 0x80, 2},
      {"two bytes, highest", "\xDF\xBF", 0x7FF, 2},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"followed by more text", "\xC3\xA9z", 0xE9, 2},

      {"overlong two bytes (C0)", "\xC0\x80", kNotUtf8, 1},
      {"overlong two bytes (C1)", "\xC1\xBF", kNotUtf8, 1},
      {"overlong three bytes", "\xE0\x9F\xBF", kNotUtf8, 1},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kNotUtf8, 1},
      {"high surrogate", "\xED\xA0\x80", kNotUtf8, 1},
      {"low surrogate", "\xED\xBF\xBF", kNotUtf8, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kNotUtf8, 1},
      {"lead byte F5", "\xF5\x80\x80\x80", kNotUtf8, 1},
      {"byte FF", "\xFF", kNotUtf8, 1},
      {"stray continuation byte", "\x80", kNotUtf8, 1},
      {"truncated two bytes", "\xC3", kNotUtf8, 1},
      {"truncated three bytes", "\xE2\x82", kNotUtf8, 1},
      {"truncated four bytes", "\xF0\x9F\x98", kNotUtf8, 1},
      {"continuation replaced by ASCII",
       "\xE2\x82"
       "A",
       kNotUtf8, 1},
      {"continuation replaced by a lead byte", "\xC3\xC3\xA9", kNotUtf8, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decodeUtf8(c.text, 0);
    EXPECT_EQ(got.cp, c.cp) << c.name;
    EXPECT_EQ(got.len, c.len) << c.name;
  }
}

TEST(Utf8, DecodesAtAnOffsetWithoutReadingPastTheEnd) {
  // The view ends inside the sequence; the bytes after it belong to another text.
  const std::string buffer = "ab\xE2\x82\xAC";
  EXPECT_EQ(decodeUtf8(std::string_view(buffer).substr(0, 4), 2).cp, kNotUtf8);
  EXPECT_EQ(decodeUtf8(buffer, 2).cp, 0x20ACu);
  EXPECT_EQ(decodeUtf8(buffer, 2).len, 3u);
}

}  // namespace
