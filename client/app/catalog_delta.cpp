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

std::shared_ptr<const Catalog> CatalogStore::keepReplaced(uint64_t revision,
                                                          std::shared_ptr<const Catalog> replaced) {
  held_.emplace_back(revision, std::move(replaced));
  if (held_.size() <= kHeldRevisions) return nullptr;
  auto oldest = std::move(held_.front().second);
  held_.pop_front();
  return oldest;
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
  for (const auto& [revision, catalog] : held_) {
    if (revision == since) out.from = catalog;
  }
  return out;
}

}  // namespace orvanlink::app::detail
