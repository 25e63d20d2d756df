#include "guarded_key_posix.hpp"

#include <cstring>

#include <sodium.h>

namespace orvanlink::protect::detail {

Result<std::unique_ptr<GuardedKey>> GuardedKey::create(const Key& key) {
  void* p = sodium_malloc(kKeySize);
  if (p == nullptr) return fail("tidak dapat menyiapkan memori terlindungi untuk kunci");
  std::memcpy(p, key.data(), kKeySize);
  if (sodium_mprotect_noaccess(p) != 0) {
    sodium_free(p);
    return fail("tidak dapat mengunci memori kunci perlindungan");
  }
  return std::unique_ptr<GuardedKey>(new GuardedKey(p));
}

GuardedKey::~GuardedKey() {
  // sodium_free makes the pages writable, zeroes and unmaps them.
  sodium_free(bytes_);
}

void GuardedKey::readable(bool on) const {
  // mprotect on our own whole pages does not fail in practice; if it did, a locked key would
  // fault on use (a crash, not a leak) and an unlocked one stay readable until the next call.
  if (on) {
    (void)sodium_mprotect_readonly(bytes_);
  } else {
    (void)sodium_mprotect_noaccess(bytes_);
  }
}

}  // namespace orvanlink::protect::detail
