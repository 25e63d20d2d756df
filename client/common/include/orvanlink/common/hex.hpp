#pragma once
// Bytes as lower-case hexadecimal text: digests, one-time keys, file names made from user names.

#include <string>
#include <string_view>

namespace orvanlink {

inline void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
}

inline std::string hexOf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  appendHex(out, bytes);
  return out;
}

}  // namespace orvanlink
