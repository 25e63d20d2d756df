// A server's answer as the one short line an error message carries.

#include <gtest/gtest.h>

#include <string>

#include "orvanlink/sync/client.hpp"

using namespace orvanlink;

namespace {

// Runs sync::errorText over a table of server bodies and compares each result with the prefix plus
// an expected tail. The table covers line folding, dropped control and invalid bytes, and the
// length limit. A second test checks that HttpError::message gives the same form from a status and
// a body, so both paths must stay in step.
TEST(ErrorText, KeepsThePrefixAndOneCleanShortLine) {
  const std::string e200(200, 'e');
  const std::string twoByte = "\xC3\xA9";           // é
  const std::string fourByte = "\xF0\x9F\x98\x80";  // 😀
  struct Case {
    const char* name;
    // A std::string, not a char pointer, because one body holds a NUL byte in its middle and is
    // built with an explicit length.
    std::string body;
    // Empty when nothing readable is left of the body; then the colon and space go too.
    std::string want;  // after "server 500"
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space and breaks", " \r\n\t \n ", ""},
      {"plain", "Internal error", ": Internal error"},
      {"lines folded, CR LF", "Gagal\r\nHubungi admin di 555-0100\r\nlalu ketik sandi",
       ": Gagal Hubungi admin di 555-0100 lalu ketik sandi"},
      {"lone CR", "one\rtwo", ": one two"},
      {"blank lines", "\n\r\n  \n  text here  \n\n\nmore\n", ": text here more"},
      {"pretty-printed JSON",
       "{\n  \"error\": \"token salah\",\n  \"detail\": {\n    \"kode\": 17\n  }\n}\n",
       R"(: { "error": "token salah", "detail": { "kode": 17 } })"},
      {"tabs and runs of spaces", "a\tb  \t c\t", ": a b c"},
      {"terminal sequences", "\x1B[1;31mERROR\x1B[0m: db\x1B[K down", ": ERROR: db down"},
      {"other controls dropped",
       std::string("a\x00"
                   "b\x07"
                   "c\x7F"
                   "d\x1B"
                   "e",
                   9),
       ": abcde"},
      {"C1 controls dropped",
       "a\xC2\x80"
       "b\xC2\x9B"
       "c",
       ": abc"},
      {"NEL", "x\xC2\x85y", ": x y"},
      {"line separator", "x\xE2\x80\xA8y", ": x y"},
      {"paragraph separator", "x\xE2\x80\xA9\n\fy", ": x y"},
      {"invalid UTF-8 dropped",
       "a\xFF"
       "b\xC3"
       "c\xED\xA0\x80"
       "d\xC0\xAF"
       "e",
       ": abcde"},
      {"a line of only controls", "\x1B[0m\x07\nreal", ": real"},
      {"cut at 200 over several lines", std::string(150, 'a') + "\r\n" + std::string(100, 'b'),
       ": " + std::string(150, 'a') + " " + std::string(49, 'b')},
      {"cut at 200 ASCII", e200 + "TAIL", ": " + e200},
      {"cut at 200 characters, not bytes",
       [&] {
         std::string s;
         // 250 characters are 500 bytes, so a limit counted in bytes would keep only 100 of them.
         for (int i = 0; i < 250; ++i) s += twoByte;
         return s;
       }(),
       [&] {
         std::string s = ": ";
         // The limit covers the body's text alone: the colon and space come on top of the 200
         // characters.
         for (int i = 0; i < 200; ++i) s += twoByte;
         return s;
       }()},
      {"four-byte character at the boundary kept whole",
       std::string(199, 'x') + fourByte + fourByte, ": " + std::string(199, 'x') + fourByte},
      {"sequence cut by the end of the body", "ok" + fourByte.substr(0, 3), ": ok"},
      {"space at the boundary not kept", std::string(199, 'x') + " yz",
       ": " + std::string(199, 'x')},
      {"JSON error kept as is", R"({"error":"token salah"})", R"(: {"error":"token salah"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync::errorText("server 500", c.body), "server 500" + c.want) << c.name;
  }
}

TEST(ErrorText, HttpErrorMessageUsesIt) {
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ((sync::HttpError{401, "\n  ditolak\nbaris dua"}.message()),
            "server 401: ditolak baris dua");
  EXPECT_EQ((sync::HttpError{503, " \r\n"}.message()), "server 503");
  // The status also travels as the error's code, so callers need not parse it out of the text.
  EXPECT_EQ((sync::HttpError{503, " \r\n"}.toError().code), 503);
}

}  // namespace
