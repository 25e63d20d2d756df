#pragma once
// Password verifiers: a salted, deliberately slow one-way hash of a password in one
// self-describing text, so that a password can be checked later without keeping it anywhere.
//
// Linux: libsodium's crypto_pwhash_str (Argon2id) with its interactive limits
// ("$argon2id$v=19$m=65536,t=2,p=1$<salt>$<hash>").
// Windows: PBKDF2 with HMAC-SHA-256 from the system's own cryptography (CNG), kPbkdf2Rounds
// rounds and a random 16-byte salt ("$pbkdf2-sha256$i=<rounds>$<salt>$<hash>", standard Base64).
// A verifier of the other platform is not readable (data folders do not move between them).
//
// Both calls take a noticeable moment (about a tenth of a second or more, and on Linux 64 MiB of
// memory): never call them while holding a lock that other work waits on.

#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect {

inline constexpr unsigned kPbkdf2Rounds = 600'000;

// The verifier text of `password` (never empty).
Result<std::string> hashPassword(std::string_view password);

// Whether `password` matches `verifier`; an error for a verifier this platform cannot read.
Result<bool> checkPassword(std::string_view verifier, std::string_view password);

}  // namespace orvanlink::protect
