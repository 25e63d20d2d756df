// The catalog's changes between revisions: the earlier snapshots the store keeps, and the
// difference of two of them by device id.

#include "catalog_delta.hpp"

#include <array>
#include <random>
#include <unordered_map>

#include "catalog_store.hpp"
#include "orvanlink/common/hex.hpp"

namespace orvanlink::app::detail {

std::optional<CatalogDelta> diffCatalogs(const Catalog& older, const Catalog& newer) {
  std::unordered_map<std::string_view, size_t> olderAt;
  olderAt.reserve(older.devices.size());
  for (size_t i = 0; i < older.devices.size(); ++i) {
    if (!olderAt.try_emplace(older.devices[i].id, i).second) return std::nullopt;
  }
  CatalogDelta delta;
  // The newer catalog's devices that the older one has, by their older position: marked as
  // they are met, which also finds an id held twice in the newer catalog.
  std::vector<bool> kept(older.devices.size(), false);
  size_t next = 0;  // the older position a kept device must not come before
  for (size_t i = 0; i < newer.devices.size(); ++i) {
    const models::ServerDevice& d = newer.devices[i];
    auto it = olderAt.find(d.id);
    if (it == olderAt.end()) {
      // Added; an id added twice is found by its second lookup, at no older position.
      olderAt.emplace(d.id, older.devices.size());
      delta.added.emplace_back(i, &d);
      continue;
    }
    const size_t was = it->second;
    // Added earlier in this list, met twice, or kept out of the older order.
    if (was >= older.devices.size() || was < next) return std::nullopt;
    kept[was] = true;
    next = was + 1;
    if (!(older.devices[was] == d)) delta.changed.push_back(&d);
  }
  for (size_t i = 0; i < older.devices.size(); ++i) {
    if (!kept[i]) delta.removed.push_back(older.devices[i].id);
  }
  return delta;
}

std::string CatalogStore::drawRunId() {
  std::random_device rd;
  std::array<uint32_t, 4> words{};
  for (auto& word : words) word = rd();
  return hexOf(std::string_view(reinterpret_cast<const char*>(words.data()), sizeof words));
}

size_t catalogFootprint(const Catalog& c) {
  return sizeof(Catalog) + models::ownedBytes(c.devices) + models::ownedBytes(c.cats) +
         models::ownedBytes(c.locs);
}

std::vector<std::shared_ptr<const Catalog>> CatalogStore::keepReplaced(
    uint64_t revision, std::shared_ptr<const Catalog> replaced, size_t bytes) {
  held_.push_back(Held{revision, std::move(replaced), bytes});
  heldBytes_ += bytes;
  // The oldest go first: a page is most likely to hold the revision just replaced.
  std::vector<std::shared_ptr<const Catalog>> out;
  while (!held_.empty() && (held_.size() > kHeldRevisions || heldBytes_ > heldBudget_)) {
    heldBytes_ -= held_.front().bytes;
    out.push_back(std::move(held_.front().catalog));
    held_.pop_front();
  }
  return out;
}

CatalogChanges CatalogStore::changesSince(uint64_t since, std::string_view run) const {
  std::lock_guard lock(mu_);
  CatalogChanges out{nullptr, catalog_, revision_};
  // A revision of another run, of a catalog dropped since, too old or not yet reached: unknown.
  if (!run.empty() && run != run_) return out;
  if (since == revision_) {
    out.from = catalog_;
    return out;
  }
  for (const Held& h : held_) {
    if (h.revision == since) out.from = h.catalog;
  }
  return out;
}

}  // namespace orvanlink::app::detail
