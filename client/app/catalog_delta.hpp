#pragma once
// What changed in the catalog between two revisions, by device id, so that a page holding an
// older catalog takes only the changed devices instead of the whole list.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanlink/app/app.hpp"

namespace orvanlink::app::detail {

// Points into the two catalogs it was made from; they must outlive it.
struct CatalogDelta {
  // Devices of the newer catalog that the older one lacks, each with its position in the newer
  // list (ascending): inserted in this order into the older list less the removed devices,
  // they land where the newer list has them.
  std::vector<std::pair<size_t, const models::ServerDevice*>> added;
  // Devices in both whose record differs, as the newer catalog has them.
  std::vector<const models::ServerDevice*> changed;
  // Ids of the older catalog's devices that the newer one lacks.
  std::vector<std::string_view> removed;
};

// An estimate of the memory a catalog holds: its records, their texts and lists.
size_t catalogFootprint(const Catalog& c);

// None when a delta cannot carry the change: an id held by two devices in either catalog (the
// page finds devices by id), or devices kept by both in another order (the page shows the
// server's order). The whole newer catalog is then what the page needs.
std::optional<CatalogDelta> diffCatalogs(const Catalog& older, const Catalog& newer);

}  // namespace orvanlink::app::detail
