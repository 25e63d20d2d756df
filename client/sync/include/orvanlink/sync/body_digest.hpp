#pragma once
// A digest of a response body, so that a sync can tell a body it has already installed from a
// new one without decoding it or keeping a copy of it.

#include <array>
#include <string_view>

namespace orvanlink::sync {

// 128 bits of SipHash-1-3 under a key drawn at random once per process: fast enough to run over
// every body (several GB/s), and without the key nobody can make two different bodies give the
// same digest. Digests are only comparable within one process, so none is ever stored.
using BodyDigest = std::array<unsigned char, 16>;

BodyDigest digestBody(std::string_view body);

}  // namespace orvanlink::sync
