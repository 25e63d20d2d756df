// What SaveSettings does to the stored record, and the white-space rules it uses.

#include "settings/settings.hpp"
#include "settings/settings_internal.hpp"

namespace orvanlink::settings {

namespace detail {

namespace {

// Length of the Unicode white-space character that starts at `s[i]` (0 when there is none).
size_t spaceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  const unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;                                           // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before `end` (0 when there is none).
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t n = spaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool isBlank(std::string_view s) {
  return trimSpace(s).empty();
}

}  // namespace detail

void ApplySave(Settings& stored, const Settings& given) {
  if (!detail::isBlank(given.ServerURL)) {
    std::string_view url = detail::trimSpace(given.ServerURL);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // "/" alone leaves an empty address, which normalisation turns into the default.
    stored.ServerURL = std::string(url);
  }
  stored.APIToken = std::string(detail::trimSpace(given.APIToken));
  if (given.ExePaths) {
    if (!stored.ExePaths) stored.ExePaths.emplace();
    for (const auto& [tool, path] : *given.ExePaths) {
      (*stored.ExePaths)[tool] = std::string(detail::trimSpace(path));
    }
  }
}

}  // namespace orvanlink::settings
