// Decoding the sync body into the catalog records, and writing it back, at catalog sizes the
// program meets (App syncs every 5 s).

#include <benchmark/benchmark.h>

#include <string>

#include "catalog_gen.hpp"
#include "orvanlink/models/models.hpp"
#include "orvanlink/sync/body_digest.hpp"

namespace {

void BM_DecodePayload(benchmark::State& state) {
  const std::string body = orvanlink::demo::generateCatalogJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = orvanlink::models::parseSyncPayload(body);
    if (!p) state.SkipWithError(p.error().message.c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_DecodePayload)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same through a whole document tree first (how the body was read before): the reference
// the tree-less reader is compared with.
void BM_DecodePayloadThroughTree(benchmark::State& state) {
  const std::string body = orvanlink::demo::generateCatalogJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = orvanlink::jsonio::parse(body);
    orvanlink::models::SyncPayload p;
    if (!doc || !orvanlink::models::read(*doc, p)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodePayloadThroughTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Telling a body seen before from a new one.
void BM_DigestBody(benchmark::State& state) {
  const std::string body = orvanlink::demo::generateCatalogJson(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvanlink::sync::digestBody(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DigestBody)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WritePayload(benchmark::State& state) {
  const auto payload = orvanlink::demo::generateCatalog(static_cast<int>(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    std::string text = orvanlink::models::toJson(payload);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_WritePayload)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
