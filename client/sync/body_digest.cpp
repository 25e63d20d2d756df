#include "orvanlink/sync/body_digest.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace orvanlink::sync {

namespace {

struct Key {
  uint64_t k0, k1;
};

Key processKey() {
  static const Key key = [] {
    std::random_device rd;
    auto word = [&] { return (static_cast<uint64_t>(rd()) << 32) | rd(); };
    return Key{word(), word()};
  }();
  return key;
}

constexpr uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct Sip {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(uint64_t m) {
    v3 ^= m;
    round();  // one compression round per block, three at the end (SipHash-1-3)
    v0 ^= m;
  }
  uint64_t out() const { return v0 ^ v1 ^ v2 ^ v3; }
};

uint64_t littleEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

BodyDigest digestBody(std::string_view body) {
  const Key key = processKey();
  Sip s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL ^ 0xee,
        key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const size_t whole = body.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);  // the machine's byte order: digests never leave the process
    s.block(m);
  }
  s.block((static_cast<uint64_t>(body.size()) << 56) |
          littleEndian(p + whole, body.size() - whole));
  s.v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) s.round();
  const uint64_t first = s.out();
  s.v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) s.round();
  const uint64_t second = s.out();
  BodyDigest d;
  std::memcpy(d.data(), &first, 8);
  std::memcpy(d.data() + 8, &second, 8);
  return d;
}

}  // namespace orvanlink::sync
