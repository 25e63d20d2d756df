// The server's sync body: any bytes must give a payload or an error, never a crash, and a
// payload read must survive its own JSON form unchanged (what cache.json and the page get).
// The body is read without a document tree; the tree readers are the reference: both must
// accept and refuse the same bytes, with the same payload or the same error text. The cache
// file's reader is held to the tree reading that start-up used before it the same way.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/models/models.hpp"

using namespace orvanlink;

namespace {

Result<models::SyncPayload> treeBody(std::string_view text) {
  auto doc = jsonio::parse(text);
  if (!doc) return std::unexpected(doc.error());
  models::SyncPayload p;
  if (auto r = models::read(*doc, p); !r) return std::unexpected(r.error());
  return p;
}

// Only acceptance and the catalog count here: the cache reader's errors are never shown.
std::optional<models::SyncPayload> treeCache(std::string_view text) {
  auto doc = jsonio::parse(text);
  if (!doc || !doc->IsObject()) return std::nullopt;
  models::SyncPayload p;
  if (!models::readDevices(*doc, "devices", p.devices) ||
      !models::readCategories(*doc, "categories", p.categories) ||
      !models::readLocations(*doc, "locations", p.locations) ||
      !jsonio::readString(*doc, "synced_at", p.syncedAt)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::asText(data, size);
  auto p = models::parseSyncPayload(text);
  auto tree = treeBody(text);
  if (p.has_value() != tree.has_value()) {
    fuzzsupport::broken("the readers disagree on acceptance:",
                        p ? tree.error().message : p.error().message);
  }
  if (!p) {
    if (p.error().message.empty()) fuzzsupport::broken("error without text");
    if (p.error().message != tree.error().message) {
      fuzzsupport::broken("the readers disagree on the error:",
                          p.error().message + " | " + tree.error().message);
    }
  } else {
    if (!(*p == *tree)) fuzzsupport::broken("the readers disagree on the payload");
    const std::string json = models::toJson(*p);
    auto again = models::parseSyncPayload(json);
    if (!again) fuzzsupport::broken("written payload does not read back:", again.error().message);
    if (!(*again == *p)) fuzzsupport::broken("payload changed on its round trip:", json);
  }

  auto cache = models::parseCacheCatalog(text);
  auto treeC = treeCache(text);
  if (cache.has_value() != treeC.has_value()) {
    fuzzsupport::broken("the cache readers disagree on acceptance:",
                        cache ? "" : cache.error().message);
  }
  if (cache && !(*cache == *treeC)) fuzzsupport::broken("the cache readers disagree");
  return 0;
}
