// The server's sync body: any bytes must give a payload or an error, never a crash, and a
// payload read must survive its own JSON form unchanged (what cache.json and the page get).

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "orvanlink/models/models.hpp"

using namespace orvanlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = models::parseSyncPayload(fuzzsupport::asText(data, size));
  if (!p) {
    if (p.error().message.empty()) fuzzsupport::broken("error without text");
    return 0;
  }
  const std::string json = models::toJson(*p);
  auto again = models::parseSyncPayload(json);
  if (!again) fuzzsupport::broken("written payload does not read back:", again.error().message);
  if (!(*again == *p)) fuzzsupport::broken("payload changed on its round trip:", json);
  return 0;
}
