// A server's error answer as the error text: for any body the text is the prefix, alone or
// followed by ": " and at most 200 characters of valid UTF-8 with no control character, no line
// or paragraph separator, and no space at either end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "orvanlink/sync/client.hpp"

using namespace orvanlink;

namespace {

// The code points of `s`, or -1 when it is not valid UTF-8 or holds a forbidden one.
long checkedChars(std::string_view s) {
  long chars = 0;
  for (size_t i = 0; i < s.size(); ++chars) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80                 ? 1
               : b >= 0xC2 && b <= 0xDF ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return -1;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return -1;
    i += n;
  }
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzzsupport::asText(data, size);
  const std::string_view prefix = "server 500";
  const std::string text = sync::errorText(prefix, body);
  if (text.substr(0, prefix.size()) != prefix) fuzzsupport::broken("prefix lost", text);
  if (text.size() == prefix.size()) return 0;
  const std::string_view line = std::string_view(text).substr(prefix.size());
  if (line.substr(0, 2) != ": " || line.size() == 2) fuzzsupport::broken("no \": \" line", text);
  const std::string_view kept = line.substr(2);
  const long chars = checkedChars(kept);
  if (chars < 0) fuzzsupport::broken("invalid UTF-8 or a control character", text);
  if (chars > static_cast<long>(sync::kErrorBodyChars)) fuzzsupport::broken("too long", text);
  if (kept.front() == ' ' || kept.back() == ' ') fuzzsupport::broken("space at an end", text);
  if (kept.find('\t') != std::string_view::npos) fuzzsupport::broken("tab kept", text);

  // The same body through HttpError gives the same text.
  if (sync::HttpError{500, std::string(body)}.message() != text) {
    fuzzsupport::broken("HttpError differs", text);
  }
  return 0;
}
