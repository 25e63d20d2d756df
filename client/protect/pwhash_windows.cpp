// Password verifiers with PBKDF2-HMAC-SHA-256 from the system's cryptography (CNG).

#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base64.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/protect/pwhash.hpp"

namespace orvanlink::protect {

namespace {

// Written by hashPassword and required by checkPassword, so changing it makes stored verifiers
// unrecognised.
constexpr std::string_view kPrefix = "$pbkdf2-sha256$i=";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds on the rounds a stored text may ask for: below is too weak to accept, above would
// hold the caller for minutes.
constexpr unsigned long kMinRounds = 100'000;
constexpr unsigned long kMaxRounds = 10'000'000;

Error ntError(std::string_view what, NTSTATUS st) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(st));
  return Error(std::string(what) + " (" + hex + ")");
}

// The same password, salt and rounds give the same 32 bytes, which is how checkPassword can
// recompute a stored hash.
Result<std::string> derive(std::string_view password, std::string_view salt, unsigned long rounds) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS st = ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                              BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!BCRYPT_SUCCESS(st)) return fail(ntError("HMAC-SHA-256 tidak tersedia", st));
  std::string out(kHashBytes, '\0');
  // CNG takes non-const buffers for the password and the salt; it only reads them.
  auto* pw = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* sa = reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  // The status is looked at only after the provider is closed, so a failed derivation does not
  // leak the handle.
  st = ::BCryptDeriveKeyPBKDF2(alg, pw, static_cast<ULONG>(password.size()), sa,
                               static_cast<ULONG>(salt.size()), rounds,
                               reinterpret_cast<PUCHAR>(out.data()), kHashBytes, 0);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!BCRYPT_SUCCESS(st)) return fail(ntError("hash password tidak dapat dibuat", st));
  return out;
}

// The 16-byte salt encodes to 24 characters ending in two "=" and is stored as 22; the 32-byte
// hash goes from 44 to 43.
std::string unpadded(std::string b64) {
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// Restores the padding up to a multiple of four: 22 characters get two "=", 43 get one.
std::optional<std::string> decodeUnpadded(std::string_view text) {
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  return detail::base64Decode(padded);
}

}  // namespace

Result<std::string> hashPassword(std::string_view password) {
  // A fresh salt per call gives equal passwords different verifiers.
  std::string salt(kSaltBytes, '\0');
  const NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(salt.data()), kSaltBytes,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(st)) return fail(ntError("angka acak tidak tersedia", st));
  auto hash = derive(password, salt, kPbkdf2Rounds);
  if (!hash) return std::unexpected(hash.error());
  std::string out(kPrefix);
  // The rounds travel with the verifier, so those made under another kPbkdf2Rounds still check,
  // provided the number lies within kMinRounds and kMaxRounds.
  out += std::to_string(kPbkdf2Rounds);
  out += '$';
  out += unpadded(detail::base64Encode(salt));
  out += '$';
  out += unpadded(detail::base64Encode(*hash));
  return out;
}

// A malformed verifier or a failed derivation is an error; a wrong password is a success holding
// false.
Result<bool> checkPassword(std::string_view verifier, std::string_view password) {
  const auto bad = [] { return fail("verifier password tidak dikenal"); };
  if (verifier.rfind(kPrefix, 0) != 0) return bad();
  std::string_view rest = verifier.substr(kPrefix.size());
  unsigned long rounds = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), rounds);
  if (ec != std::errc() || end == rest.data() || *end != '$' || rounds < kMinRounds ||
      rounds > kMaxRounds) {
    return bad();
  }
  // The extra one steps over the "$" after the rounds, leaving the salt, a "$" and the hash.
  rest.remove_prefix(static_cast<size_t>(end - rest.data()) + 1);
  const size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return bad();
  const auto salt = decodeUnpadded(rest.substr(0, dollar));
  const auto want = decodeUnpadded(rest.substr(dollar + 1));
  // The lengths must be settled before the loop below, which indexes the stored hash up to
  // kHashBytes.
  if (!salt || !want || salt->size() != kSaltBytes || want->size() != kHashBytes) return bad();
  auto got = derive(password, *salt, rounds);
  if (!got) return std::unexpected(got.error());
  // Every byte is compared, whatever the first difference.
  unsigned char diff = 0;
  for (size_t i = 0; i < kHashBytes; ++i) {
    // XOR is zero only for equal bytes and OR keeps each bit once set: 0x41 against 0x43 leaves
    // 0x02, and no later match clears it.
    diff |= static_cast<unsigned char>((*got)[i] ^ (*want)[i]);
  }
  wipe(*got);
  return diff == 0;
}

}  // namespace orvanlink::protect
