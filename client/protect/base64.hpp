#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding). Decoding is strict: wrong length, a
// character outside the alphabet, misplaced padding or non-zero spare bits all fail.

#include <optional>
#include <string>
#include <string_view>

namespace orvanlink::protect::detail {

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orvanlink::protect::detail
