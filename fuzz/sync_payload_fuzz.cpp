// The server's sync body: any bytes must give a payload or an error, never a crash, and a
// payload read must survive its own JSON form unchanged (what cache.json and the page get).
// The body is read without a document tree; the tree readers are the reference: both must
// accept and refuse the same bytes, with the same payload or the same error text. The cache
// file's reader is held to the tree reading that start-up used before it the same way. The tree
// readers know no limits: where the body's reader refuses for one, the document must hold
// more than that limit allows somewhere the reader looks; what it accepts is within them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Whether the document holds, by a count that is never lower than the reader's, more than the
// limits allow: a text anywhere, a top-level list, a device's entries or photos (any of its
// lists of that name), or those of one devices list in all.
bool overLimits(const jsonio::Value& doc) {
  const auto& lim = models::kCatalogLimits;
  bool over = false;
  auto texts = [&](auto& self, const jsonio::Value& v) -> void {
    if (v.IsString() && v.GetStringLength() > lim.textBytes) over = true;
    if (v.IsArray()) {
      for (const auto& e : v.GetArray()) self(self, e);
    }
    if (v.IsObject()) {
      for (const auto& m : v.GetObject()) self(self, m.value);
    }
  };
  texts(texts, doc);
  if (over || !doc.IsObject()) return over;
  for (const auto& top : doc.GetObject()) {
    const std::string_view key(top.name.GetString(), top.name.GetStringLength());
    if (!top.value.IsArray()) continue;
    const size_t n = top.value.Size();
    if ((key == "devices" && n > lim.devices) || (key == "locations" && n > lim.locations) ||
        (key == "categories" && n > lim.categories)) {
      return true;
    }
    if (key != "devices") continue;
    size_t entries = 0, photos = 0;
    for (const auto& d : top.value.GetArray()) {
      if (!d.IsObject()) continue;
      size_t e = 0, p = 0;
      for (const auto& m : d.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        if (!m.value.IsArray()) continue;
        if (k == "credentials") e = std::max<size_t>(e, m.value.Size());
        if (k == "photos") p = std::max<size_t>(p, m.value.Size());
      }
      if (e > lim.entriesPerDevice || p > lim.photosPerDevice) return true;
      entries += e;
      photos += p;
    }
    if (entries > lim.entries || photos > lim.photos) return true;
  }
  return false;
}

template <class T>
const std::vector<T>& items(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

// Whether a payload read stays within the limits (cache: the passwords' longer limit).
bool withinLimits(const models::SyncPayload& p, bool cache = false) {
  const auto& lim = models::kCatalogLimits;
  auto fits = [&](const std::string& s) { return s.size() <= lim.textBytes; };
  auto count = [](const auto& list) { return list ? list->size() : size_t{0}; };
  if (!fits(p.syncedAt) || count(p.devices) > lim.devices || count(p.locations) > lim.locations ||
      count(p.categories) > lim.categories) {
    return false;
  }
  for (const auto& c : items(p.categories)) {
    if (!fits(c.name)) return false;
  }
  for (const auto& l : items(p.locations)) {
    if (!fits(l.id) || !fits(l.name) || !fits(l.color)) return false;
  }
  size_t entries = 0, photos = 0;
  for (const auto& d : items(p.devices)) {
    for (const std::string* t : {&d.id, &d.name, &d.category, &d.locationId, &d.location,
                                 &d.ipAddress, &d.status, &d.notes, &d.createdAt, &d.updatedAt}) {
      if (!fits(*t)) return false;
    }
    if (count(d.remotes) > lim.entriesPerDevice || count(d.photos) > lim.photosPerDevice) {
      return false;
    }
    entries += count(d.remotes);
    photos += count(d.photos);
    for (const auto& photo : items(d.photos)) {
      if (!fits(photo)) return false;
    }
    for (const auto& r : items(d.remotes)) {
      for (const std::string* t :
           {&r.id, &r.appType, &r.remoteId, &r.username, &r.customPath, &r.extraArgs}) {
        if (!fits(*t)) return false;
      }
      if (r.password.size() > (cache ? lim.protectedTextBytes : lim.textBytes)) return false;
    }
  }
  return entries <= lim.entries && photos <= lim.photos;
}

// A reader's refusal for a limit: the document must hold that much.
void checkLimit(std::string_view text, const Error& e) {
  auto doc = jsonio::parse(text);
  if (doc && !overLimits(*doc)) fuzzsupport::broken("refused for a limit not passed:", e.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::asText(data, size);
  auto p = models::parseSyncPayload(text);
  auto tree = treeBody(text);
  if (!p && models::isLimit(p.error())) {
    checkLimit(text, p.error());
  } else if (p.has_value() != tree.has_value()) {
    fuzzsupport::broken("the readers disagree on acceptance:",
                        p ? tree.error().message : p.error().message);
  } else if (!p) {
    if (p.error().message.empty()) fuzzsupport::broken("error without text");
    if (p.error().message != tree.error().message) {
      fuzzsupport::broken("the readers disagree on the error:",
                          p.error().message + " | " + tree.error().message);
    }
  } else {
    if (!(*p == *tree)) fuzzsupport::broken("the readers disagree on the payload");
    if (!withinLimits(*p)) fuzzsupport::broken("a payload beyond the limits was read");
    const std::string json = models::toJson(*p);
    auto again = models::parseSyncPayload(json);
    if (!again) fuzzsupport::broken("written payload does not read back:", again.error().message);
    if (!(*again == *p)) fuzzsupport::broken("payload changed on its round trip:", json);
  }

  auto cache = models::parseCacheCatalog(text);
  auto treeC = treeCache(text);
  if (!cache && models::isLimit(cache.error())) {
    checkLimit(text, cache.error());
  } else if (cache.has_value() != treeC.has_value()) {
    fuzzsupport::broken("the cache readers disagree on acceptance:",
                        cache ? "" : cache.error().message);
  }
  if (cache && !(*cache == *treeC)) fuzzsupport::broken("the cache readers disagree");
  if (cache && !withinLimits(*cache, true)) {
    fuzzsupport::broken("a cache catalog beyond the limits was read");
  }
  return 0;
}
