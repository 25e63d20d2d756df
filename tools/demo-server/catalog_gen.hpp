#pragma once
// Deterministic generator of large, realistic catalogs for tests, benchmarks and demos.

#include <cstdint>
#include <string>

#include "orvanlink/models/models.hpp"

namespace orvanlink::demo {

// `devices` devices spread over a fixed set of categories and locations; the same seed always
// gives the same catalog. About 750 bytes of JSON per device.
models::SyncPayload generateCatalog(int devices, uint32_t seed = 1);

// The same catalog as JSON text (the sync endpoint's body), compact or indented.
std::string generateCatalogJson(int devices, uint32_t seed = 1, bool pretty = false);

}  // namespace orvanlink::demo
