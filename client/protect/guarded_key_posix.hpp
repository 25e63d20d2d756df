#pragma once
// The protection key in memory: pages of its own from libsodium's guarded allocator (locked
// against swapping, left out of core dumps, fenced by guard pages), with no access at all
// while idle and read-only only while a value is sealed or opened. Freeing wipes the pages.

#include <memory>

#include "key_store_posix.hpp"
#include "orvanlink/common/error.hpp"

namespace orvanlink::protect::detail {

class GuardedKey {
 public:
  // Copies `key` into guarded pages. libsodium must be initialised.
  static Result<std::unique_ptr<GuardedKey>> create(const Key& key);
  ~GuardedKey();
  GuardedKey(const GuardedKey&) = delete;
  GuardedKey& operator=(const GuardedKey&) = delete;

  // Calls f with the key (kKeySize bytes) readable, then locks it away again. Not for use by
  // two threads at once: the caller serialises.
  template <class F>
  auto use(F&& f) const {
    readable(true);
    struct Relock {
      const GuardedKey* k;
      ~Relock() { k->readable(false); }
    } relock{this};
    return f(static_cast<const unsigned char*>(bytes_));
  }

  // The same in two steps, for a caller that counts its users: the key is readable from hold()
  // until release(); bytes() is where it lives.
  void hold() const { readable(true); }
  void release() const { readable(false); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(bytes_); }

  // Where the key lives, for tests that check it cannot be read outside use().
  const void* address() const { return bytes_; }

 private:
  explicit GuardedKey(void* bytes) : bytes_(bytes) {}
  void readable(bool on) const;

  void* bytes_;
};

}  // namespace orvanlink::protect::detail
