#pragma once
// The protected form: how a secret (the API token, the remotes' passwords) is stored in a file
// of the data folder. A protected value is the marker "olp1:" followed by the standard Base64
// text (with padding) of the protected bytes; a value without the marker is plain text, so files
// that still hold plain values keep loading.
//
// Linux: XChaCha20-Poly1305 under a random per-user 256-bit key; the protected bytes are the
// 24-byte nonce followed by the ciphertext and its 16-byte tag. The key is kept in the Secret
// Service (libsecret) when a session bus and a service answer, else in the 0600 file
// $XDG_DATA_HOME/orvanlink-keys/key (default ~/.local/share/...) inside a 0700 folder. The key
// lives outside the data folder on purpose: a copied data folder does not carry its key.
// An existing key wins over creating one: the keyring's, then the key file's; a new key goes to
// the keyring when it answers, else to the key file. The key is fetched once per process.
//
// Test hook of development builds (common/test_hook.hpp): ORVANLINK_PROTECT_BACKEND=file skips
// the Secret Service; ORVANLINK_PROTECT_BACKEND=secret-service uses only the Secret Service and
// fails when it does not answer.
//
// Windows: the data-protection API in the current user's scope.

#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect {

inline constexpr std::string_view kMarker = "olp1:";

// Protects `plain` and returns the marked text. Fails when no key can be had.
Result<std::string> protect(std::string_view plain);

// Turns a marked value back into plain text; a value without the marker is returned unchanged.
// A marked value that is not valid Base64, was altered, or was protected under another key
// (another user, another machine) is an error.
Result<std::string> unprotect(std::string_view text);

// True when `text` begins with the marker.
bool isProtected(std::string_view text);

// While a Batch lives, protect and unprotect on its thread keep the key at hand: it is fetched
// and made readable at the batch's first use and stays so until the batch ends, instead of
// being unlocked and locked away again for each value, which is what opening a whole
// catalog's passwords (thousands of values) costs most on Linux (two page-protection changes
// per value, felt by every thread of the program). Other threads' calls go on as usual
// meanwhile. A batch inside another on the same thread adds nothing. Does nothing on Windows.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  bool held_ = false;
};

namespace testing {
// Forgets the cached key (and a remembered Secret Service failure), so the next call fetches it
// again from the current environment.
void resetKeyCache();
// Where the cached key came from: "secret-service", "file", or "" when none is cached yet.
std::string keySource();
}  // namespace testing

}  // namespace orvanlink::protect
