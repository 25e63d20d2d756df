#pragma once
// What the shared marker-and-Base64 layer needs from a platform: seal and open raw bytes under
// the current user's protection, and the cache controls for tests.

#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect::detail {

// Protects `plain`; the result is opaque bytes.
Result<std::string> seal(std::string_view plain);
// Reverses seal; fails on altered bytes or another user's key.
Result<std::string> open(std::string_view sealed);

// A batch on the calling thread (protect::Batch): begin returns whether it began one (false
// when this thread already holds one); end is called only for a batch that began.
bool beginBatch();
void endBatch();

void resetKeyCache();
std::string keySource();

}  // namespace orvanlink::protect::detail
