// The Linux protection: XChaCha20-Poly1305 under the user's key. Sealed bytes are
// nonce (24) || ciphertext || tag (16); each value gets a fresh random nonce.

#include <memory>
#include <mutex>
#include <optional>

#include <sodium.h>

#include "guarded_key_posix.hpp"
#include "key_store_posix.hpp"
#include "protect_internal.hpp"

namespace orvanlink::protect::detail {

namespace {

constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);

// The key is fetched once per process: the catalog cache seals and opens thousands of values
// per sync, and a keyring round trip per value would cost milliseconds each. It stays in
// guarded memory, readable only while a seal or open runs (under the cache's lock) or a batch
// lasts. Resetting it (tests) while a batch holds it is not allowed.
struct KeyCache {
  std::mutex mu;
  std::unique_ptr<GuardedKey> key;
  std::string source;
  std::optional<Error> unreadable;  // kept so a refused keyring is not asked again per value
  int readers = 0;                  // calls and batches using the key now; readable while > 0
  bool skipSecretService = false;
};

KeyCache& cache() {
  static KeyCache c;
  return c;
}

// Fetches the key when none is cached yet. The cache's lock is held.
Result<void> ensureKey(KeyCache& c) {
  if (c.unreadable) return fail(*c.unreadable);
  if (c.key) return {};
  if (sodium_init() < 0) return fail("libsodium tidak dapat dimulai");
  auto loaded = loadOrCreateKey(c.skipSecretService);
  if (!loaded) {
    Error e = wrap("kunci perlindungan tidak tersedia: ", loaded.error());
    if (loaded.error().code == kKeyUnreadable) c.unreadable = e;
    return fail(std::move(e));
  }
  auto guarded = GuardedKey::create(loaded->key);
  sodium_memzero(loaded->key.data(), loaded->key.size());
  if (!guarded) return fail(guarded.error());
  c.key = std::move(*guarded);
  c.source = std::move(loaded->source);
  return {};
}

// Makes the key readable for one more user; the cache's lock is held and the key exists.
void holdKey(KeyCache& c) {
  if (c.readers++ == 0) c.key->hold();
}
void releaseKey(KeyCache& c) {
  if (--c.readers == 0) c.key->release();
}

// This thread's batch (protect::Batch). The key is fetched at the batch's first use, not when
// it begins, so a batch that opens nothing costs nothing; from then on the batch counts as one
// reader, so the key stays readable until it ends whatever other threads do meanwhile. When
// the key could not be had, every later call in the batch returns the reason.
struct ThreadBatch {
  bool held = false;
  std::optional<Error> failed;
};
thread_local std::optional<ThreadBatch> tBatch;

// Calls f with the user's key, fetching it first when none is cached.
template <class F>
Result<void> withKey(F&& f) {
  KeyCache& c = cache();
  if (tBatch) {
    if (tBatch->failed) return fail(*tBatch->failed);
    if (!tBatch->held) {
      std::lock_guard lock(c.mu);
      if (auto ready = ensureKey(c); !ready) {
        tBatch->failed = ready.error();
        return ready;
      }
      holdKey(c);
      tBatch->held = true;
    }
    f(c.key->bytes());
    return {};
  }
  std::lock_guard lock(c.mu);
  if (auto ready = ensureKey(c); !ready) return ready;
  holdKey(c);
  struct Release {
    KeyCache& c;
    ~Release() { releaseKey(c); }
  } release{c};
  f(c.key->bytes());
  return {};
}

}  // namespace

Result<std::string> seal(std::string_view plain) {
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  unsigned long long written = 0;
  auto used = withKey([&](const unsigned char* key) {
    randombytes_buf(nonce, kNonceSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written,
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               plain.size(), nullptr, 0, nullptr, nonce, key);
  });
  if (!used) return fail(used.error());
  out.resize(kNonceSize + static_cast<size_t>(written));
  return out;
}

Result<std::string> open(std::string_view sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return fail("nilai terlindungi rusak: terlalu pendek");
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - kNonceSize - kTagSize, '\0');
  unsigned long long written = 0;
  int rc = -1;
  auto used = withKey([&](const unsigned char* key) {
    rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out.data()), &written, nullptr, nonce + kNonceSize,
        sealed.size() - kNonceSize, nullptr, 0, nonce, key);
  });
  if (!used) return fail(used.error());
  if (rc != 0) {
    return fail("nilai terlindungi tidak dapat dibuka: rusak atau dari kunci pengguna lain");
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

bool beginBatch() {
  if (tBatch) return false;
  tBatch.emplace();
  return true;
}

void endBatch() {
  if (!tBatch) return;
  if (tBatch->held) {
    KeyCache& c = cache();
    std::lock_guard lock(c.mu);
    releaseKey(c);
  }
  tBatch.reset();
}

void resetKeyCache() {
  KeyCache& c = cache();
  std::lock_guard lock(c.mu);
  c.key.reset();
  c.source.clear();
  c.unreadable.reset();
  c.skipSecretService = false;
}

std::string keySource() {
  KeyCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.key ? c.source : std::string();
}

}  // namespace orvanlink::protect::detail
