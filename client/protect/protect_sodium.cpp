// The Linux protection: XChaCha20-Poly1305 under the user's key. Sealed bytes are
// nonce (24) || ciphertext || tag (16); each value gets a fresh random nonce.

#include <mutex>
#include <optional>

#include <sodium.h>

#include "key_store_posix.hpp"
#include "protect_internal.hpp"

namespace orvanlink::protect::detail {

namespace {

constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);

// The key is fetched once per process: the catalog cache seals and opens thousands of values
// per sync, and a keyring round trip per value would cost milliseconds each.
struct KeyCache {
  std::mutex mu;
  std::optional<LoadedKey> loaded;
  std::optional<Error> unreadable;  // kept so a refused keyring is not asked again per value
  bool skipSecretService = false;
};

KeyCache& cache() {
  static KeyCache c;
  return c;
}

Result<Key> currentKey() {
  KeyCache& c = cache();
  std::lock_guard lock(c.mu);
  if (c.unreadable) return fail(*c.unreadable);
  if (!c.loaded) {
    if (sodium_init() < 0) return fail("libsodium tidak dapat dimulai");
    auto loaded = loadOrCreateKey(c.skipSecretService);
    if (!loaded) {
      Error e = wrap("kunci perlindungan tidak tersedia: ", loaded.error());
      if (loaded.error().code == kKeyUnreadable) c.unreadable = e;
      return fail(std::move(e));
    }
    c.loaded = std::move(*loaded);
  }
  return c.loaded->key;
}

}  // namespace

Result<std::string> seal(std::string_view plain) {
  auto key = currentKey();
  if (!key) return fail(key.error());
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), nullptr, 0, nullptr, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  out.resize(kNonceSize + static_cast<size_t>(written));
  return out;
}

Result<std::string> open(std::string_view sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return fail("nilai terlindungi rusak: terlalu pendek");
  auto key = currentKey();
  if (!key) return fail(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - kNonceSize - kTagSize, '\0');
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(out.data()), &written, nullptr, nonce + kNonceSize,
      sealed.size() - kNonceSize, nullptr, 0, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) {
    return fail("nilai terlindungi tidak dapat dibuka: rusak atau dari kunci pengguna lain");
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

void resetKeyCache() {
  KeyCache& c = cache();
  std::lock_guard lock(c.mu);
  if (c.loaded) sodium_memzero(c.loaded->key.data(), c.loaded->key.size());
  c.loaded.reset();
  c.unreadable.reset();
  c.skipSecretService = false;
}

std::string keySource() {
  KeyCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.loaded ? c.loaded->source : std::string();
}

}  // namespace orvanlink::protect::detail
