#include <windows.h>

#include <bcrypt.h>

#include "orvanlink/common/hex.hpp"
#include "orvanlink/protect/digest.hpp"

namespace orvanlink::protect {

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&s.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    s.alg = nullptr;
    return;
  }
  // No buffer of ours for the hash object: CNG keeps it (Windows 7 and later).
  s.ok = BCRYPT_SUCCESS(::BCryptCreateHash(s.alg, &s.hash, nullptr, 0, nullptr, 0, 0));
  if (!s.ok) s.hash = nullptr;
}

Sha256::~Sha256() {
  if (state_->hash) ::BCryptDestroyHash(state_->hash);
  if (state_->alg) ::BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::update(std::string_view bytes) {
  State& s = *state_;
  while (s.ok && !bytes.empty()) {
    const ULONG n = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    s.ok = BCRYPT_SUCCESS(
        ::BCryptHashData(s.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0));
    bytes.remove_prefix(n);
  }
}

Result<std::string> Sha256::finishHex() {
  State& s = *state_;
  UCHAR out[32];
  if (!s.ok || !BCRYPT_SUCCESS(::BCryptFinishHash(s.hash, out, sizeof out, 0))) {
    s.ok = false;
    return fail("SHA-256 tidak dapat dihitung");
  }
  s.ok = false;
  return hexOf(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace orvanlink::protect
