/*
 * Turns text into a storable string, the marker followed by the Base64 of the platform's sealed
 * bytes, and back again. Failures from sealing or opening come back as errors. Batch wraps the
 * platform layer's begin and end calls in a scope.
 */
#include "orvanlink/protect/protect.hpp"

#include "base64.hpp"
#include "protect_internal.hpp"

namespace orvanlink::protect {

bool isProtected(std::string_view text) {
  return text.starts_with(kMarker);
}

Result<std::string> protect(std::string_view plain) {
  auto sealed = detail::seal(plain);
  if (!sealed) return fail(sealed.error());
  std::string out(kMarker);
  out += detail::base64Encode(*sealed);
  return out;
}

Result<std::string> unprotect(std::string_view text) {
  // Text without the marker is returned unchanged as a success.
  if (!isProtected(text)) return std::string(text);
  auto bytes = detail::base64Decode(text.substr(kMarker.size()));
  if (!bytes) return fail("nilai terlindungi rusak: Base64 tidak valid");
  return detail::open(*bytes);
}

Batch::Batch() : held_(detail::beginBatch()) {}

Batch::~Batch() {
  // A nested Batch got false from beginBatch, so its end leaves the outer one running.
  if (held_) detail::endBatch();
}

namespace testing {

void resetKeyCache() {
  detail::resetKeyCache();
}

std::string keySource() {
  return detail::keySource();
}

}  // namespace testing

}  // namespace orvanlink::protect
