// orvanlink-gen-catalog N [seed]: writes a generated catalog of N devices as JSON to stdout.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog_gen.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "pemakaian: %s JUMLAH_PERANGKAT [SEED]\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long n = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || n < 0 || n > 10'000'000) {
    std::fprintf(stderr, "jumlah perangkat tidak valid: %s\n", argv[1]);
    return 2;
  }
  unsigned long seed = 1;
  if (argc == 3) {
    seed = std::strtoul(argv[2], &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "seed tidak valid: %s\n", argv[2]);
      return 2;
    }
  }
  const std::string json =
      orvanlink::demo::generateCatalogJson(static_cast<int>(n), static_cast<uint32_t>(seed), true);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
