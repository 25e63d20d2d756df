// Password verifiers with libsodium's Argon2id.

#include <sodium.h>

#include "orvanlink/protect/pwhash.hpp"

namespace orvanlink::protect {

Result<std::string> hashPassword(std::string_view password) {
  if (sodium_init() < 0) return fail("libsodium tidak dapat dimulai");
  char out[crypto_pwhash_STRBYTES] = {};
  // The library picks a random salt and writes it into the text with the cost settings, so the
  // verifier is all that has to be stored.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return fail("hash password tidak dapat dibuat (memori kurang)");
  }
  return std::string(out);
}

// An unknown prefix or a bad length is an error, while a wrong password is a successful result
// holding false.
Result<bool> checkPassword(std::string_view verifier, std::string_view password) {
  if (sodium_init() < 0) return fail("libsodium tidak dapat dimulai");
  // The text must be NUL-terminated and fit the library's buffer.
  if (verifier.empty() || verifier.size() >= crypto_pwhash_STRBYTES ||
      verifier.find('\0') != std::string_view::npos ||
      verifier.rfind(crypto_pwhash_STRPREFIX, 0) != 0) {
    return fail("verifier password tidak dikenal");
  }
  // The view need not end in a NUL; the copy supplies one for the C call.
  const std::string text(verifier);
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

}  // namespace orvanlink::protect
