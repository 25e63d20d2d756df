#pragma once
// The obscured form in which VNC viewers read a password from a file: the password cut or
// padded with zero bytes to 8, encrypted as one DES block under the fixed key that every VNC
// implementation shares. It hides the password from a glance, nothing more; the file's
// permissions are what protect it.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvanlink::launcher {

// The 8 bytes a VNC password file holds for `password` (only its first 8 bytes count).
std::array<uint8_t, 8> vncObscuredPassword(std::string_view password);

// One DES block encryption (FIPS 46-3), exposed for its test vector.
std::array<uint8_t, 8> desEncryptBlock(const std::array<uint8_t, 8>& key,
                                       const std::array<uint8_t, 8>& block);

}  // namespace orvanlink::launcher
