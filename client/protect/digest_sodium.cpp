#include <sodium.h>

#include "orvanlink/common/hex.hpp"
#include "orvanlink/protect/digest.hpp"

namespace orvanlink::protect {

struct Sha256::State {
  crypto_hash_sha256_state st{};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = sodium_init() >= 0 && crypto_hash_sha256_init(&state_->st) == 0;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!state_->ok) return;
  state_->ok =
      crypto_hash_sha256_update(&state_->st, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size()) == 0;
}

Result<std::string> Sha256::finishHex() {
  unsigned char out[crypto_hash_sha256_BYTES];
  if (!state_->ok || crypto_hash_sha256_final(&state_->st, out) != 0) {
    return fail("SHA-256 tidak dapat dihitung");
  }
  state_->ok = false;
  return hexOf(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace orvanlink::protect
