// Cost of one Protect / Unprotect call once the key is cached: the catalog cache seals and
// opens every remote's password on each sync. Runs on the key-file backend in a temporary
// XDG_DATA_HOME unless ORVANLINK_PROTECT_BACKEND says otherwise.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "orvanlink/protect/protect.hpp"

namespace {

struct KeyHome {
  std::filesystem::path dir;
  KeyHome() {
    dir = std::filesystem::temp_directory_path() / ("protect-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("ORVANLINK_PROTECT_BACKEND", "file", 0);
  }
  ~KeyHome() { std::filesystem::remove_all(dir); }
};

KeyHome& keyHome() {
  static KeyHome h;
  return h;
}

void BM_Protect(benchmark::State& state) {
  keyHome();
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    auto r = orvanlink::protect::protect(plain);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Protect)->Arg(16)->Arg(64)->Arg(1024);

void BM_Unprotect(benchmark::State& state) {
  keyHome();
  const std::string sealed =
      *orvanlink::protect::protect(std::string(static_cast<size_t>(state.range(0)), 'p'));
  for (auto _ : state) {
    auto r = orvanlink::protect::unprotect(sealed);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Unprotect)->Arg(16)->Arg(64)->Arg(1024);

// The same inside a protect::Batch, as the cache is read at start-up: the key stays readable.
// With busy threads in the process (as in the program: the window's and WebKit's), each
// per-value unlock costs more than it does here.
void BM_UnprotectInBatch(benchmark::State& state) {
  keyHome();
  const std::string sealed =
      *orvanlink::protect::protect(std::string(static_cast<size_t>(state.range(0)), 'p'));
  orvanlink::protect::Batch batch;
  for (auto _ : state) {
    auto r = orvanlink::protect::unprotect(sealed);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UnprotectInBatch)->Arg(16)->Arg(64);

void BM_UnprotectPlain(benchmark::State& state) {
  const std::string plain = "a-plain-password";
  for (auto _ : state) {
    auto r = orvanlink::protect::unprotect(plain);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UnprotectPlain);

}  // namespace

BENCHMARK_MAIN();
