#include "http_syntax.hpp"

namespace orvanlink::sync::detail {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string unclearUrlText(std::string_view raw) {
  std::string shown;
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) shown += c;
  }
  return "URL tidak valid \"" + shown +
         "\": tulis http(s)://host[:port]/path, tanpa info pengguna (@), garis miring terbalik "
         "(\\), spasi atau karakter kontrol";
}

}  // namespace orvanlink::sync::detail
